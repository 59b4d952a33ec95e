// The worker pool under QorThreads: bodies reuse idle workers, a reused worker starts each body
// with fresh per-body state, idle workers end after the idle time, and at most a few stay idle.
// (Where workers run, and a forked child's workers: posix/worker_pool_processors_test.cpp.)
#include "common/QorWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QorCheck.h"
#include "QorThreads.h"
#include "framework/worker_pool_test_base.h"
#include "support/wait.h"

namespace {

using test_support::WaitUntil;
using worker_pool_test::StateProbe;
using worker_pool_test::WorkerPoolTest;

TEST_F(WorkerPoolTest, AnIdleWorkerTakesTheNextBodyWithFreshState) {
  StateProbe first, second;
  ASSERT_EQ(first.Run(0), S_OK);
  ASSERT_EQ(first.Join(), S_OK);
  ASSERT_TRUE(WaitUntil([] { return qor_workers::IdleWorkers() >= 1; }));
  const std::size_t live = qor_workers::LiveWorkers();

  ASSERT_EQ(second.Run(0), S_OK);
  ASSERT_EQ(second.Join(), S_OK);
  EXPECT_EQ(qor_workers::LiveWorkers(), live) << "a new worker although one was idle";
  EXPECT_EQ(second.GetThreadId(), second.seenThreadId);
  EXPECT_EQ(second.seenErrorCode, S_OK) << "the last error of the previous body leaked";
  EXPECT_NE(first.seenBodyNumber, 0u);
  EXPECT_NE(second.seenBodyNumber, 0u);
  EXPECT_NE(second.seenBodyNumber, first.seenBodyNumber);
  EXPECT_EQ(QorThreads::GetCurrentBodyNumber(), 0u) << "the test's own thread runs no body";
}

// An idle worker sleeps until it is handed a job: a job handed over at once (no pause) and one
// handed over once it has slept a while (a pause) both run on it.
TEST_F(WorkerPoolTest, AJobReachesAnIdleWorkerAtOnceAndAfterAPause) {
  struct Count {
    std::atomic<int> done{0};
  };
  auto job = [](void* arg) { static_cast<Count*>(arg)->done.fetch_add(1); };
  for (auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
    SCOPED_TRACE(pause.count());
    Count count;
    ASSERT_TRUE(qor_workers::Dispatch(job, &count));
    ASSERT_TRUE(WaitUntil([&] { return count.done.load() == 1; }));
    ASSERT_TRUE(WaitUntil([] { return qor_workers::IdleWorkers() >= 1; }));
    const std::size_t live = qor_workers::LiveWorkers();
    for (int i = 2; i <= 50; ++i) {
      ASSERT_TRUE(WaitUntil([] { return qor_workers::IdleWorkers() >= 1; }));
      std::this_thread::sleep_for(pause);
      ASSERT_TRUE(qor_workers::Dispatch(job, &count));
      ASSERT_TRUE(WaitUntil([&] { return count.done.load() == i; }));
    }
    EXPECT_EQ(qor_workers::LiveWorkers(), live) << "a new worker although one was idle";
  }
}

// With an idle time about as long as the pauses between jobs, jobs keep meeting workers whose idle
// time is just ending: each job still runs once, and the workers end afterwards.
TEST_F(WorkerPoolTest, AJobMeetingAWorkerWhoseIdleTimeEndsStillRuns) {
  struct Count {
    std::atomic<int> done{0};
  };
  auto job = [](void* arg) { static_cast<Count*>(arg)->done.fetch_add(1); };
  qor_workers::SetIdleTime(std::chrono::milliseconds(1));
  Count count;
  for (int i = 1; i <= 300; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(400 * (i % 5)));
    ASSERT_TRUE(qor_workers::Dispatch(job, &count));
    ASSERT_TRUE(WaitUntil([&] { return count.done.load() >= i; }));
  }
  EXPECT_EQ(count.done.load(), 300);
  EXPECT_TRUE(WaitUntil([] { return qor_workers::LiveWorkers() == 0; }))
      << qor_workers::LiveWorkers() << " workers still alive";
}

TEST_F(WorkerPoolTest, IdleWorkersEndAfterTheIdleTime) {
  std::atomic<bool> release{false};
  std::vector<std::unique_ptr<StateProbe>> probes(4);
  for (auto& probe : probes) {
    probe = std::make_unique<StateProbe>();
    probe->release = &release;
    ASSERT_EQ(probe->Run(0), S_OK);
  }
  // Four bodies at once need four workers.
  EXPECT_GE(qor_workers::LiveWorkers(), probes.size());
  release = true;
  for (auto& probe : probes) ASSERT_EQ(probe->Join(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return qor_workers::IdleWorkers() >= probes.size(); }));

  qor_workers::SetIdleTime(std::chrono::milliseconds(20));
  EXPECT_TRUE(WaitUntil([] { return qor_workers::LiveWorkers() == 0; }))
      << qor_workers::LiveWorkers() << " workers still alive";
  EXPECT_EQ(qor_workers::IdleWorkers(), 0u);

  // The pool starts new workers again afterwards.
  StateProbe again;
  ASSERT_EQ(again.Run(0), S_OK);
  ASSERT_EQ(again.Join(), S_OK);
  EXPECT_EQ(again.GetThreadReturnCode(), 0);
}

TEST_F(WorkerPoolTest, AtMostAFewWorkersStayIdle) {
  std::atomic<bool> release{false};
  std::vector<std::unique_ptr<StateProbe>> probes(qor_workers::kMaxIdleWorkers + 8);
  for (auto& probe : probes) {
    probe = std::make_unique<StateProbe>();
    probe->release = &release;
    ASSERT_EQ(probe->Run(0), S_OK);
  }
  release = true;
  for (auto& probe : probes) ASSERT_EQ(probe->Join(), S_OK);
  EXPECT_TRUE(WaitUntil([] { return qor_workers::LiveWorkers() <= qor_workers::kMaxIdleWorkers; }))
      << qor_workers::LiveWorkers() << " workers alive";
  EXPECT_LE(qor_workers::IdleWorkers(), qor_workers::kMaxIdleWorkers);
}

}  // namespace
