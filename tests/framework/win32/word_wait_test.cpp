// Sleeping on a word on Windows: WaitOnAddress with the word and the value it must still hold, a
// deadline in whole milliseconds never shorter than asked, none at all for a passed one, and
// WakeByAddressSingle on the same word.
#include "win32/QorWindows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "common/QorWordWait.h"
#include "support/wait.h"
#include "support/win32/scoped_win32_calls.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::ScopedWin32Calls;

// What was asked about the watched word; the pool's idle workers sleep through the same table on
// words of their own, which are let through unrecorded.
struct Asked {
  std::atomic<const void*> watched{nullptr};
  std::atomic<int> waits{0};
  std::atomic<int> wakes{0};
  volatile void* address = nullptr;
  std::uint32_t value = 0;
  SIZE_T size = 0;
  DWORD milliseconds = 0;
  void* woken = nullptr;
};
Asked* gAsked = nullptr;

BOOL WINAPI RecordingWait(volatile VOID* address, PVOID compare, SIZE_T size, DWORD ms) {
  if (const_cast<const void*>(address) != gAsked->watched.load()) {
    return ::WaitOnAddress(address, compare, size, ms);
  }
  gAsked->address = address;
  gAsked->value = *static_cast<std::uint32_t*>(compare);
  gAsked->size = size;
  gAsked->milliseconds = ms;
  ++gAsked->waits;
  return ::WaitOnAddress(address, compare, size, ms);
}

void WINAPI RecordingWake(PVOID address) {
  if (address != gAsked->watched.load()) return ::WakeByAddressSingle(address);
  gAsked->woken = address;
  ++gAsked->wakes;
  ::WakeByAddressSingle(address);
}

class WordWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gAsked = &asked_;
    sys_.table().WaitOnAddress = &RecordingWait;
    sys_.table().WakeByAddressSingle = &RecordingWake;
    sys_.Install();
  }
  Asked asked_;
  ScopedWin32Calls sys_;
};

TEST_F(WordWaitTest, AWaiterSleepsOnTheWordUntilItIsWoken) {
  std::atomic<std::uint32_t> word{1};
  asked_.watched = &word;
  std::atomic<bool> back{false};
  std::thread waiter([&] {
    while (word.load() == 1) qor_os::WaitOnWord(word, 1, Clock::time_point::max());
    back = true;
  });
  ASSERT_TRUE(test_support::WaitUntil([&] { return asked_.waits.load() >= 1; }));
  EXPECT_EQ(asked_.address, &word);
  EXPECT_EQ(asked_.value, 1u);
  EXPECT_EQ(asked_.size, sizeof(std::uint32_t));
  EXPECT_EQ(asked_.milliseconds, INFINITE);
  word = 2;
  qor_os::WakeWordWaiter(word);
  EXPECT_EQ(asked_.woken, &word);
  ASSERT_TRUE(test_support::WaitUntil([&] { return back.load(); }));
  waiter.join();
}

TEST_F(WordWaitTest, ADeadlineIsWholeMillisecondsNeverShorterAndAPassedOneAsksNothing) {
  std::atomic<std::uint32_t> word{1};
  asked_.watched = &word;
  const Clock::time_point start = Clock::now();
  qor_os::WaitOnWord(word, 1, start + std::chrono::microseconds(20500));
  EXPECT_GE(Clock::now() - start, std::chrono::microseconds(20500));
  EXPECT_EQ(asked_.waits.load(), 1);
  EXPECT_GE(asked_.milliseconds, 20u);
  EXPECT_LE(asked_.milliseconds, 21u);
  qor_os::WaitOnWord(word, 1, Clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(asked_.waits.load(), 1);
}

}  // namespace
