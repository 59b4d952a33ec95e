// The stopping agent's deadline: it acts once the time has passed, never after the stop has
// finished in time, and at most once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "TarvoStopDeadline.h"
#include "support/wait.h"

namespace {

using Clock = TarvoStopDeadline::Clock;
using std::chrono::milliseconds;

TEST(StopDeadlineTest, ActsOnceTheTimeHasPassed) {
  std::atomic<int> calls{0};
  TarvoStopDeadline deadline(Clock::now() + milliseconds(20), [&calls] { ++calls; });
  ASSERT_TRUE(test_support::WaitUntil([&calls] { return calls.load() == 1; }))
      << "the deadline never acted";
  EXPECT_EQ(deadline.Left().count(), 0);
  deadline.EndNow();  // the stop's own late call finds it done
  deadline.Disarm();
  EXPECT_EQ(calls.load(), 1);
}

TEST(StopDeadlineTest, AStopThatFinishesInTimeIsNeverCutShort) {
  std::atomic<int> calls{0};
  {
    TarvoStopDeadline deadline(Clock::now() + std::chrono::hours(1), [&calls] { ++calls; });
    EXPECT_GT(deadline.Left().count(), 0);
    deadline.Disarm();  // returns once the watch has gone
  }
  {
    TarvoStopDeadline destroyedInTime(Clock::now() + std::chrono::hours(1), [&calls] { ++calls; });
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(StopDeadlineTest, EndNowActsAtOnceAndOnlyOnce) {
  std::atomic<int> calls{0};
  TarvoStopDeadline deadline(Clock::now() + std::chrono::hours(1), [&calls] { ++calls; });
  deadline.EndNow();
  deadline.EndNow();
  deadline.Disarm();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
