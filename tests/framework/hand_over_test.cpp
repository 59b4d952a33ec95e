// The hand-over between a giver and a receiver that sleeps until it comes: what the receiver's
// wait answers, that a hand-over is never lost (not even to a deadline passing at the same
// moment), and that it costs a wake-up only when the receiver sleeps.
#include "common/QorHandOver.h"

#include <gtest/gtest.h>
#include <linux/futex.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <type_traits>

#include "support/scoped_syscalls.h"
#include "support/wait.h"

namespace {

using qor_workers::HandOver;
using test_support::ScopedSysCalls;
using Clock = std::chrono::steady_clock;

// A deadline that only a lost hand-over reaches.
Clock::time_point Generous() {
  return Clock::now() + test_support::kGenerousWait;
}

// The futex calls made through the table on the word of the hand-over a test watches, and a
// fault: waits that return at once, as a signal or a stale word makes them do. Calls on other
// words (the pool's idle workers) go through untouched. One for the process: a worker may still
// be on its way through a table that a test has already put back.
struct FutexCalls {
  std::atomic<std::uint32_t*> watched{nullptr};
  std::atomic<int> waits{0};
  std::atomic<int> wakes{0};
  std::atomic<bool> returnAtOnce{false};
};
FutexCalls& Calls() {
  static auto* calls = new FutexCalls;
  return *calls;
}

long CountingFutex(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout,
                   std::uint32_t* word2, std::uint32_t value3) {
  FutexCalls& calls = Calls();
  if (word == calls.watched.load()) {
    if ((op & FUTEX_CMD_MASK) == FUTEX_WAKE) {
      calls.wakes.fetch_add(1);
    } else {
      calls.waits.fetch_add(1);
      if (calls.returnAtOnce.load()) {
        errno = EINTR;
        return -1;
      }
    }
  }
  return QorRealSysCalls().Futex(word, op, value, timeout, word2, value3);
}

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    futex_.watched = nullptr;
    futex_.waits = 0;
    futex_.wakes = 0;
    futex_.returnAtOnce = false;
    sys_.table().Futex = &CountingFutex;
    sys_.Install();
  }
  // Counts and faults from now on for handOver's word (its only member).
  void Watch(HandOver& handOver) {
    static_assert(std::is_standard_layout<HandOver>::value && sizeof(HandOver) == 4,
                  "a hand-over is its word");
    futex_.watched = reinterpret_cast<std::uint32_t*>(&handOver);
  }
  FutexCalls& futex_ = Calls();
  ScopedSysCalls sys_;
};

// Without a second thread: a wait whose deadline has passed answers at once, and nothing sleeps
// or wakes.
TEST_F(HandOverTest, AWaitPastItsDeadlineAnswersAtOnce) {
  struct Case {
    const char* name;
    bool handed;
    bool reopened;
    bool expected;
  } cases[] = {
      {"handed before the wait", true, false, true},
      {"nothing handed", false, false, false},
      {"handed, taken and reopened", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandOver handOver;
    Watch(handOver);
    if (c.handed) handOver.Hand();
    if (c.reopened) {
      ASSERT_TRUE(handOver.WaitUntil(Clock::now()));
      handOver.Reopen();
    }
    EXPECT_EQ(handOver.WaitUntil(Clock::now()), c.expected);
    EXPECT_EQ(handOver.WaitUntil(Clock::time_point::min()), c.expected) << "asked again";
    EXPECT_FALSE(handOver.IsSleeping());
  }
  EXPECT_EQ(futex_.waits.load(), 0);
  EXPECT_EQ(futex_.wakes.load(), 0) << "a hand-over to a receiver awake woke it";
}

// A receiver asleep is woken by a hand-over (one wake-up call) and sees what was written before
// it; one woken by Nudge answers false. Either is awake afterwards, so a later Nudge does nothing,
// and a hand-over stays taken until the receiver reopens.
TEST_F(HandOverTest, ASleepingReceiverIsWokenByAHandOverOrANudge) {
  for (const bool nudge : {false, true}) {
    SCOPED_TRACE(nudge ? "nudged" : "handed over");
    HandOver handOver;
    Watch(handOver);
    int payload = 0;
    int seen = -1;
    bool answer = !nudge;
    futex_.wakes = 0;
    const auto deadline = Generous();
    std::thread receiver([&] {
      answer = handOver.WaitUntil(deadline);
      if (answer) seen = payload;
    });
    ASSERT_TRUE(test_support::WaitUntil([&] { return handOver.IsSleeping(); }));
    if (nudge) {
      handOver.Nudge();
    } else {
      payload = 42;
      handOver.Hand();
    }
    receiver.join();
    EXPECT_LT(Clock::now(), deadline) << "the receiver slept through it";
    EXPECT_EQ(answer, !nudge);
    EXPECT_EQ(seen, nudge ? -1 : 42);
    EXPECT_EQ(futex_.wakes.load(), 1);
    EXPECT_FALSE(handOver.IsSleeping());
    handOver.Nudge();
    EXPECT_EQ(futex_.wakes.load(), 1) << "a receiver awake was nudged";
    EXPECT_EQ(handOver.WaitUntil(Clock::now()), !nudge) << "the answer changed before a Reopen";
  }
}

// The deadline is kept, also when the system's wait returns early again and again: the receiver
// answers false no sooner than the deadline, and is awake afterwards.
TEST_F(HandOverTest, TheDeadlineIsKeptThroughEarlyReturnsOfTheSystemsWait) {
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early ? "the wait returns at once" : "the system's wait");
    futex_.returnAtOnce = early;
    HandOver handOver;
    Watch(handOver);
    const auto deadline = Clock::now() + std::chrono::milliseconds(20);
    EXPECT_FALSE(handOver.WaitUntil(deadline));
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_FALSE(handOver.IsSleeping());
    EXPECT_GE(futex_.waits.load(), 1) << "the wait did not go through the table";
  }
}

// Hand-overs that meet the receiver's deadline as it passes: each is taken, either by the wait
// it met or by the next one, never lost. Also with early returns of the system's wait.
TEST_F(HandOverTest, AHandOverMeetingTheDeadlineIsNeverLost) {
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early ? "the wait returns at once" : "the system's wait");
    futex_.returnAtOnce = early;
    for (int round = 0; round < 300; ++round) {
      HandOver handOver;
      Watch(handOver);
      const auto start = Clock::now();
      const auto deadline = start + std::chrono::microseconds(round % 7 * 30);
      std::thread giver([&] {
        while (Clock::now() < start + std::chrono::microseconds(round % 5 * 40)) {
        }
        handOver.Hand();
      });
      bool taken = handOver.WaitUntil(deadline);
      if (!taken) taken = handOver.WaitUntil(Generous());
      giver.join();
      ASSERT_TRUE(taken) << "round " << round;
      ASSERT_FALSE(handOver.IsSleeping());
    }
  }
}

}  // namespace
