// Bounded waits for the tests.
#include "support/wait.h"

#include <thread>

namespace test_support {

// Polls a condition between short sleeps, or blocks at a gate until another thread signals it.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // One last check catches a condition that came true after the loop's test.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Gate::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

bool Gate::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate lets an Open that came before the Wait count, and ignores spurious wakeups.
  return opened_.wait_for(lock, timeout, [this] { return open_; });
}

}  // namespace test_support
