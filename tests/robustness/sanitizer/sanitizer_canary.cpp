// A program with one deliberate fault for each sanitizer, run by sanitizer_report_test.cpp to show
// that a sanitizer report fails the process under the options the test suite runs with.
// "address": a heap overflow; "undefined": a signed overflow; "thread": a data race. It prints
// "survived" when it gets past the fault.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

volatile int gShared = 0;

int HeapOverflow() {
  int* values = new int[4];
  volatile int index = 4;
  values[index] = 1;
  const int read = values[0];
  delete[] values;
  return read;
}

int SignedOverflow(int argc) {
  volatile int big = 0x7fffffff;
  return big + argc;
}

// Both threads write the same variable many times while the other surely runs too: the relaxed
// flag carries no ordering, so every write of one thread races with the other's.
int DataRace() {
  std::atomic<bool> started{false};
  std::thread other([&started] {
    started.store(true, std::memory_order_relaxed);
    for (int i = 0; i < 100000; ++i) gShared = gShared + 1;
  });
  while (!started.load(std::memory_order_relaxed)) {
  }
  for (int i = 0; i < 100000; ++i) gShared = gShared + 1;
  other.join();
  return gShared;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int result = 0;
  if (std::strcmp(argv[1], "address") == 0) result = HeapOverflow();
  if (std::strcmp(argv[1], "undefined") == 0) result = SignedOverflow(argc);
  if (std::strcmp(argv[1], "thread") == 0) result = DataRace();
  std::printf("survived %d\n", result);
  return 0;
}
