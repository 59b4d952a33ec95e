// The worker pool on POSIX: a worker held on the dispatcher's processor lets go of it before its
// body, and a forked child runs its bodies on workers of its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/QorWorkerPool.h"
#include "framework/worker_pool_test_base.h"
#include "support/scoped_syscalls.h"
#include "support/wait.h"

namespace {

using test_support::ScopedSysCalls;
using test_support::WaitUntil;
using worker_pool_test::StateProbe;
using worker_pool_test::WorkerPoolTest;

// What the pool asks of the system about where its workers run, and what each body finds.
struct Placement {
  std::mutex mutex;
  int holds = 0;     // a worker held on one processor
  int restores = 0;  // a worker letting go of it
  bool refuseHolds = false;
  bool processorUnknown = false;             // the system cannot tell where the dispatcher runs
  std::vector<bool> bodyFoundItsProcessors;  // each body: its processors are the test's own
  cpu_set_t own{};
};
Placement* gPlacement = nullptr;  // set before the table is installed

int RecordingSetAffinity(pid_t tid, size_t size, const cpu_set_t* set) {
  {
    std::lock_guard<std::mutex> lock(gPlacement->mutex);
    if (tid != 0) {
      if (CPU_COUNT_S(size, set) == 1) ++gPlacement->holds;
      if (gPlacement->refuseHolds) {
        errno = EPERM;
        return -1;
      }
    } else {
      ++gPlacement->restores;
    }
  }
  return QorRealSysCalls().SchedSetAffinity(tid, size, set);
}

int UnknownOrRealProcessor() {
  if (gPlacement->processorUnknown) {
    errno = ENOSYS;
    return -1;
  }
  return QorRealSysCalls().SchedGetCpu();
}

void RecordProcessors(void* arg) {
  auto* done = static_cast<std::atomic<int>*>(arg);
  cpu_set_t now;
  const bool same =
      sched_getaffinity(0, sizeof now, &now) == 0 && CPU_EQUAL(&now, &gPlacement->own);
  {
    std::lock_guard<std::mutex> lock(gPlacement->mutex);
    gPlacement->bodyFoundItsProcessors.push_back(same);
  }
  done->fetch_add(1);
}

// Bodies handed on one at a time, each to a worker that has gone to sleep: from the second on the
// worker is held on the dispatcher's processor to start there, and lets go of it before the body
// runs, so every body finds the processors its thread had. A system that refuses the hold, or
// cannot tell the dispatcher's processor, changes nothing, and while another body runs no worker
// is held.
TEST_F(WorkerPoolTest, AWorkerHeldOnTheDispatchersProcessorLetsGoBeforeItsBody) {
  struct Case {
    const char* name;
    bool refuse;
    bool anotherBodyRuns;
    bool expectHolds;
    bool processorUnknown;
  } cases[] = {
      {"one at a time", false, false, true, false},
      {"the system refuses", true, false, false, false},
      {"another body runs", false, true, false, false},
      {"the processor is unknown", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement placement;
    placement.refuseHolds = c.refuse;
    placement.processorUnknown = c.processorUnknown;
    ASSERT_EQ(sched_getaffinity(0, sizeof placement.own, &placement.own), 0);
    gPlacement = &placement;
    std::atomic<bool> release{false};
    StateProbe busy;
    busy.release = &release;
    if (c.anotherBodyRuns) {
      ASSERT_EQ(busy.Run(0), S_OK);
      ASSERT_TRUE(WaitUntil([&busy] { return busy.began.load(); }));
    }
    ScopedSysCalls sys;
    sys.table().SchedSetAffinity = &RecordingSetAffinity;
    sys.table().SchedGetCpu = &UnknownOrRealProcessor;
    sys.Install();
    std::atomic<int> done{0};
    constexpr int kBodies = 6;
    for (int i = 1; i <= kBodies; ++i) {
      if (i > 1) {
        ASSERT_TRUE(WaitUntil([] { return qor_workers::IdleWorkers() >= 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the idle worker sleeps
      }
      ASSERT_TRUE(qor_workers::Dispatch(&RecordProcessors, &done));
      ASSERT_TRUE(WaitUntil([&] { return done.load() == i; }));
    }
    release = true;
    if (c.anotherBodyRuns) {
      ASSERT_EQ(busy.Join(), S_OK);
    }
    sys.Restore();

    std::lock_guard<std::mutex> lock(placement.mutex);
    EXPECT_EQ(placement.bodyFoundItsProcessors, std::vector<bool>(kBodies, true));
    if (c.expectHolds) {
      EXPECT_GE(placement.holds, kBodies - 2);
    } else if (!c.refuse) {
      EXPECT_EQ(placement.holds, 0);
    }
    EXPECT_EQ(placement.restores, c.refuse ? 0 : placement.holds);
  }
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// What a body found of the processors its thread may run on.
struct ProcessorsProbe {
  cpu_set_t expected{};
  std::atomic<int> ran{0};
  std::atomic<int> asExpected{0};
};

void ProbeProcessors(void* arg) {
  auto* probe = static_cast<ProcessorsProbe*>(arg);
  cpu_set_t now;
  if (sched_getaffinity(0, sizeof now, &now) == 0 && CPU_EQUAL(&now, &probe->expected)) {
    probe->asExpected.fetch_add(1);
  }
  probe->ran.fetch_add(1);
}

// A forked child has none of its parent's workers: the bodies it hands on, one at a time, run on
// workers of its own, and the parent's idle worker is neither used nor held on a processor by it.
TEST_F(WorkerPoolTest, AForkedChildRunsItsBodiesOnWorkersOfItsOwn) {
  if (kUnderThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer does not support threads started in a forked child";
  }
  ProcessorsProbe probe;
  ASSERT_EQ(sched_getaffinity(0, sizeof probe.expected, &probe.expected), 0);
  for (int i = 1; i <= 2; ++i) {  // one at a time: the parent's next hand-off would hold
    ASSERT_TRUE(WaitUntil(
        [] { return qor_workers::IdleWorkers() >= 1 || qor_workers::LiveWorkers() == 0; }));
    ASSERT_TRUE(qor_workers::Dispatch(&ProbeProcessors, &probe));
    ASSERT_TRUE(WaitUntil([&] { return probe.ran.load() == i; }));
  }
  ASSERT_TRUE(WaitUntil([] { return qor_workers::IdleWorkers() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the idle worker sleeps

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ProcessorsProbe own;
    own.expected = probe.expected;
    for (int i = 1; i <= 3; ++i) {
      if (!qor_workers::Dispatch(&ProbeProcessors, &own)) ::_exit(2);
      for (int waited = 0; own.ran.load() < i; ++waited) {
        if (waited == 2000) ::_exit(1);
        ::usleep(1000);
      }
    }
    ::_exit(own.asExpected.load() == 3 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a body never ran, 2: no worker, 3: a worker held";

  // The parent's idle worker serves it as before, free to run where it could.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(qor_workers::Dispatch(&ProbeProcessors, &probe));
  ASSERT_TRUE(WaitUntil([&] { return probe.ran.load() == 3; }));
  EXPECT_EQ(probe.asExpected.load(), 3);
}

}  // namespace
