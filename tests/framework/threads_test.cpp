// QorThreads: return codes, Join, IsRunning, stop requests, and the lifetime rules (Retire,
// JoinFromDestructor, the base destructor's fence).
#include "QorThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/os.h"
#include "support/wait.h"

namespace {

// Used where a wait for the process's bodies is expected to succeed, in contrast to the 20 ms wait
// that is meant to run out.
constexpr auto kGenerous = test_support::kGenerousWait;

using test_support::Gate;
using test_support::WaitUntil;

// Worker objects constructed and not yet destroyed. It is atomic because a retired worker may be
// deleted on its own thread while the test thread reads the count.
std::atomic<int> g_liveWorkers{0};

// A body that waits at an optional gate, then works on its own members, then returns its code.
class Worker : public QorThreads {
 public:
  explicit Worker(int code, Gate* gate = nullptr) : QorThreads("Worker"), code_(code), gate_(gate) {
    ++g_liveWorkers;
  }
  ~Worker() override {
    // Joined here, not left to the base destructor: by then history_ and started would already be
    // gone while the body might still use them. The count drops only after the join, so zero also
    // means that no Worker body is running.
    JoinFromDestructor();
    --g_liveWorkers;
  }
  int Begin(void*) override {
    started.Open();
    // Without a gate the body runs straight through. The code -2 keeps a failed wait apart from
    // the codes the tests pass in.
    if (gate_ && !gate_->Wait()) return -2;
    // Touch members after the gate: the object must still be alive here.
    for (int i = 0; i < 100; ++i) history_.push_back(std::to_string(i));
    // Taken inside the body, so a test can compare it with what GetThreadId reports from outside
    // after Join.
    seenThreadId = GetCurrentThreadId();
    return code_;
  }
  Gate started;
  std::atomic<unsigned long> seenThreadId{0};

 private:
  int code_;
  // Not owned, may be null. The gate must outlive the body, so tests declare it before the worker
  // or wait for the worker's deletion before leaving the scope.
  Gate* gate_;
  std::vector<std::string> history_;
};

class ThreadsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Polls instead of checking once, since a retired worker may still be on its way to deletion
    // on its own thread when the test body returns.
    EXPECT_TRUE(WaitUntil([] { return g_liveWorkers.load() == 0; })) << "thread objects leaked";
  }
};

TEST_F(ThreadsTest, BeginsResultBecomesTheReturnCodeAndJoinWaitsForIt) {
  Gate gate;
  Worker worker(7, &gate);
  EXPECT_EQ(worker.IsRunning(), 0u);
  EXPECT_EQ(worker.GetStatus(), QorThreads::kNotStarted);
  EXPECT_EQ(worker.GetThreadId(), 0u);
  EXPECT_EQ(worker.Join(), S_OK) << "a thread that never ran is joined at once";

  ASSERT_EQ(worker.Run(0), S_OK);
  // Checked before waiting for started: the object must count as running as soon as Run returns,
  // even if the body has not begun yet.
  EXPECT_NE(worker.IsRunning(), 0u);
  EXPECT_EQ(worker.GetStatus(), QorThreads::kRunning);
  EXPECT_NE(worker.GetThreadId(), 0u);
  EXPECT_NE(worker.GetThreadId(), QorThreads::GetCurrentThreadId());
  // The closed gate keeps the first body alive, so this refusal does not depend on timing.
  EXPECT_EQ(worker.Run(0), E_FAIL) << "already running";
  ASSERT_TRUE(worker.started.Wait());
  EXPECT_NE(worker.IsRunning(), 0u);

  gate.Open();
  EXPECT_EQ(worker.Join(), S_OK);
  EXPECT_EQ(worker.IsRunning(), 0u);
  EXPECT_EQ(worker.GetStatus(), QorThreads::kFinished);
  EXPECT_EQ(worker.GetThreadReturnCode(), 7);
  // The id stays readable after the thread has finished.
  EXPECT_EQ(worker.seenThreadId.load(), worker.GetThreadId());
}

TEST_F(ThreadsTest, FinishedObjectMayRunAgain) {
  Worker worker(3);
  ASSERT_EQ(worker.Run(0), S_OK);
  ASSERT_EQ(worker.Join(), S_OK);
  // Allowed only because the Join above saw the first body end; while a body runs, Run gives
  // E_FAIL.
  ASSERT_EQ(worker.Run(0), S_OK);
  ASSERT_EQ(worker.Join(), S_OK);
  EXPECT_EQ(worker.GetThreadReturnCode(), 3);
}

int ReturnArgument(void* arg) {
  return *static_cast<int*>(arg);
}

TEST_F(ThreadsTest, DefaultBodyCallsTheFunctionOrGivesMinusOne) {
  int constructorArg = 11;
  int functionArg = 12;
  {
    QorThreads thread("Plain", &constructorArg);
    ASSERT_EQ(thread.Run(0), S_OK);
    thread.Join();
    EXPECT_EQ(thread.GetThreadReturnCode(), -1) << "no function set";
  }
  {
    QorThreads thread("WithBeginArg", &constructorArg);
    // With no argument of its own, the function receives the constructor's, hence 11 below.
    thread.SetFunction(&ReturnArgument);
    ASSERT_EQ(thread.Run(0), S_OK);
    thread.Join();
    EXPECT_EQ(thread.GetThreadReturnCode(), 11);
  }
  {
    QorThreads thread("WithOwnArg", &constructorArg);
    // An argument given here wins over the constructor's: 12, not 11.
    thread.SetFunction(&ReturnArgument, &functionArg);
    ASSERT_EQ(thread.Run(0), S_OK);
    thread.Join();
    EXPECT_EQ(thread.GetThreadReturnCode(), 12);
    EXPECT_EQ(thread.GetThreadName(), "WithOwnArg");
  }
}

TEST_F(ThreadsTest, JoinOnItsOwnThreadFails) {
  struct SelfJoiner : QorThreads {
    // Turns the refusal into a return code the test can read from outside: 1 if Join gave E_FAIL
    // on its own thread, 0 otherwise.
    int Begin(void*) override { return Join() == E_FAIL ? 1 : 0; }
  } thread;
  ASSERT_EQ(thread.Run(0), S_OK);
  ASSERT_EQ(thread.Join(), S_OK);
  EXPECT_EQ(thread.GetThreadReturnCode(), 1);
}

// The current thread's id is the system's, asked for once and then remembered: another thread
// has its own, and a forked child's only thread (whose id is its process id) never the parent's.
TEST_F(ThreadsTest, CurrentThreadIdIsTheSystemsInEveryThreadAndForkedChild) {
  const auto systems = [] { return test_support::SystemThreadId(); };
  const unsigned long mine = QorThreads::GetCurrentThreadId();
  EXPECT_EQ(mine, systems());
  EXPECT_EQ(QorThreads::GetCurrentThreadId(), mine);
  unsigned long other = 0;
  unsigned long otherSystems = 0;
  // The temporary thread is joined in the same statement, so the plain variables are fully written
  // before they are read below.
  std::thread([&] {
    other = QorThreads::GetCurrentThreadId();
    otherSystems = systems();
  }).join();
  EXPECT_EQ(other, otherSystems);
  EXPECT_NE(other, mine);
  if (!test_support::CanFork()) return;  // no forked children on this system
  // Each process checks its id, then (down to a grandchild) forks the next and passes on its
  // verdict.
  const std::function<int(int)> check = [&](int below) -> int {
    const unsigned long id = QorThreads::GetCurrentThreadId();
    // An id remembered from before the fork would be the parent's and match neither the child's
    // process id nor the system's answer.
    if (id != test_support::ProcessId() || id != systems()) return 1;
    if (below == 0) return 0;
    // check(1) tests the child, then forks a grandchild that runs check(0) and stops there. A
    // negative result, meaning the fork or wait failed, becomes 2 so that it can be passed up as
    // an exit code.
    const int verdict = test_support::RunInForkedChild([&] { return check(below - 1); });
    return verdict < 0 ? 2 : verdict;
  };
  EXPECT_EQ(test_support::RunInForkedChild([&] { return check(1); }), 0)
      << "1: a stale id, 2 or -1: a fork or wait failed";
  EXPECT_EQ(QorThreads::GetCurrentThreadId(), mine);
}

TEST_F(ThreadsTest, EndOnlyRequestsAStop) {
  struct Polite : QorThreads {
    Gate* gate = nullptr;
    int Begin(void*) override {
      if (!gate->Wait()) return -2;
      // 5 if the request reached the body, 6 if not. Both differ from the 99 and 98 given to End
      // and Kill, so the final code shows whose value was kept.
      return IsStopRequested() ? 5 : 6;
    }
  } thread;
  Gate gate;
  thread.gate = &gate;
  ASSERT_EQ(thread.Run(0), S_OK);
  EXPECT_EQ(thread.End(99), S_OK);
  EXPECT_TRUE(thread.IsStopRequested());
  EXPECT_NE(thread.IsRunning(), 0u) << "End must not cut the body off";
  EXPECT_EQ(thread.Kill(98), S_OK);
  EXPECT_NE(thread.IsRunning(), 0u);
  gate.Open();
  thread.Join();
  EXPECT_EQ(thread.GetThreadReturnCode(), 5) << "Begin's code, not End's";
}

TEST_F(ThreadsTest, EndBeforeRunKeepsTheCode) {
  QorThreads thread("NeverRuns");
  EXPECT_FALSE(thread.IsStopRequested());
  // No body will supply a code, so the one given to End remains.
  EXPECT_EQ(thread.End(9), S_OK);
  EXPECT_EQ(thread.GetThreadReturnCode(), 9);
  EXPECT_EQ(thread.IsRunning(), 0u);
}

TEST_F(ThreadsTest, RetiredObjectStaysValidUntilItsBodyEnds) {
  Gate gate;
  auto* worker = new Worker(0, &gate);
  ASSERT_EQ(worker->Run(0), S_OK);
  ASSERT_TRUE(worker->started.Wait());
  // Ownership passes to QorThreads here. The test may not touch worker afterwards and follows its
  // fate through g_liveWorkers.
  QorThreads::Retire(worker);  // the body still runs: the object must survive it
  EXPECT_EQ(g_liveWorkers.load(), 1);
  gate.Open();  // now the body touches its members, then its own thread deletes it
  EXPECT_TRUE(WaitUntil([] { return g_liveWorkers.load() == 0; }));
}

TEST_F(ThreadsTest, RetireDeletesAFinishedOrUnstartedObjectAtOnce) {
  auto* finished = new Worker(0);
  ASSERT_EQ(finished->Run(0), S_OK);
  finished->Join();
  QorThreads::Retire(finished);
  // Read at once, without WaitUntil: with no body running, Retire deletes before it returns.
  EXPECT_EQ(g_liveWorkers.load(), 0);
  QorThreads::Retire(new Worker(0));
  EXPECT_EQ(g_liveWorkers.load(), 0);
  QorThreads::Retire(nullptr);
}

TEST_F(ThreadsTest, ManyRetiredThreadsDoNotPileUp) {
  Gate gate;
  // Odd numbers get the gate, so 100 workers are surely retired with their bodies unfinished; the
  // other 100 race with Retire and may be running or already done.
  for (int i = 0; i < 200; ++i) {
    // Half wait at the gate (retired while running), half run through (retired at any point).
    auto* worker = new Worker(i, i % 2 ? &gate : nullptr);
    ASSERT_EQ(worker->Run(0), S_OK);
    QorThreads::Retire(worker);
  }
  gate.Open();
  EXPECT_TRUE(WaitUntil([] { return g_liveWorkers.load() == 0; }))
      << g_liveWorkers.load() << " retired objects left";
}

// A retired worker whose destructor takes a while: a wait for the process's bodies must cover it,
// since a host that returns from main once no body runs destroys what that destructor may use.
class SlowToDelete : public Worker {
 public:
  using Worker::Worker;
  // Runs before ~Worker, so the object is still counted in g_liveWorkers during the sleep. A wait
  // that ended when Begin returned would find the count above zero.
  ~SlowToDelete() override { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
};

TEST_F(ThreadsTest, WaitUntilNoBodyRunsCoversTheDeletionOfRetiredObjects) {
  // RunningBodies covers the whole process, so leftovers of earlier tests must be over before
  // exactly 8 can be expected.
  ASSERT_TRUE(QorThreads::WaitUntilNoBodyRuns(kGenerous));
  Gate gate;
  for (int i = 0; i < 8; ++i) {
    auto* worker = new SlowToDelete(0, &gate);
    ASSERT_EQ(worker->Run(0), S_OK);
    QorThreads::Retire(worker);
  }
  EXPECT_EQ(QorThreads::RunningBodies(), 8);
  EXPECT_FALSE(QorThreads::WaitUntilNoBodyRuns(std::chrono::milliseconds(20)))
      << "no body was seen while all of them waited at the gate";
  gate.Open();
  ASSERT_TRUE(QorThreads::WaitUntilNoBodyRuns(kGenerous));
  EXPECT_EQ(g_liveWorkers.load(), 0) << "a body counted as over before its object was deleted";
  EXPECT_EQ(QorThreads::RunningBodies(), 0);
}

// Stops its body from its destructor, then waits for it before any member goes away.
class StoppedByDestructor : public QorThreads {
 public:
  ~StoppedByDestructor() override {
    // Must come before the join: the body loops until it sees this flag, and the join would
    // otherwise never end.
    stop_.store(true);
    JoinFromDestructor();
    bodyEndedBeforeMembers = !running_.load();
  }
  int Begin(void*) override {
    running_.store(true);
    started.Open();
    while (!stop_.load()) {
      // Keeps a member in constant use, so the body depends on samples_ staying alive until it
      // stops. The vector is emptied at 1001 entries to bound its size.
      samples_.push_back(static_cast<int>(samples_.size()));
      if (samples_.size() > 1000) samples_.clear();
      std::this_thread::yield();
    }
    running_.store(false);
    return 0;
  }
  Gate started;
  // Static because the test reads it after the object is deleted.
  static inline std::atomic<bool> bodyEndedBeforeMembers{false};

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::vector<int> samples_;
};

TEST_F(ThreadsTest, JoinFromDestructorWaitsForTheBodyBeforeMembersGo) {
  auto* thread = new StoppedByDestructor;
  ASSERT_EQ(thread->Run(0), S_OK);
  // Ensures running_ has been set; otherwise a false value in the destructor could mean that the
  // body never began.
  ASSERT_TRUE(thread->started.Wait());
  delete thread;
  EXPECT_TRUE(StoppedByDestructor::bodyEndedBeforeMembers.load());
}

std::atomic<bool> g_fencedBodyDone{false};
int FencedBody(void* gate) {
  if (!static_cast<Gate*>(gate)->Wait()) return -2;
  g_fencedBodyDone.store(true);
  return 0;
}

TEST_F(ThreadsTest, BaseDestructorWaitsForABodyOnAnotherThread) {
  Gate gate;
  // A plain QorThreads has no derived destructor to call JoinFromDestructor, so only the base
  // destructor can wait for the body.
  auto* thread = new QorThreads("Fenced", &gate);
  thread->SetFunction(&FencedBody);
  ASSERT_EQ(thread->Run(0), S_OK);
  std::atomic<bool> deleted{false};
  // Deleted on a second thread because the delete blocks until the gate opens, and this thread has
  // to open it.
  std::thread deleter([&] {
    delete thread;
    deleted.store(true);
  });
  gate.Open();
  deleter.join();
  EXPECT_TRUE(deleted.load());
  EXPECT_TRUE(g_fencedBodyDone.load()) << "delete returned before the body ended";
}

TEST_F(ThreadsTest, ExceptionOutOfTheBodyGivesMinusOne) {
  struct Thrower : QorThreads {
    int Begin(void*) override { throw std::runtime_error("boom"); }
  } thread;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(thread.Run(0), S_OK);
  // Joined before the capture is read, so the thread is finished when its report is collected.
  thread.Join();
  std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(thread.GetThreadReturnCode(), -1);
  EXPECT_NE(report.find("boom"), std::string::npos) << report;
}

TEST_F(ThreadsTest, MainThreadObjectNamesTheLoadingThread) {
  QorThreads* mainThread = QorThreads::GetMainThread();
  ASSERT_NE(mainThread, nullptr);
  EXPECT_EQ(mainThread, QorThreads::GetMainThread());
  // The test runner runs tests on the thread that loaded the program.
  EXPECT_EQ(mainThread->GetThreadId(), QorThreads::GetCurrentThreadId());
  EXPECT_NE(mainThread->IsRunning(), 0u);
  EXPECT_EQ(mainThread->Run(0), E_FAIL);
  EXPECT_EQ(mainThread->Join(), E_FAIL);
  // The object is not deleted, as the next line uses it again.
  QorThreads::Retire(mainThread);  // ignored
  EXPECT_EQ(QorThreads::GetMainThread()->GetThreadId(), QorThreads::GetCurrentThreadId());
}

std::mutex g_traceMutex;
std::vector<std::pair<std::string, std::string>> g_traceLines;
void RecordTrace(const char* name, const char* text) {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  // Copies both texts into strings, so the recorded lines do not depend on the caller's buffers.
  // Neither pointer may be null; EmitTrace(nullptr) arrives here as an empty text.
  g_traceLines.emplace_back(name, text);
}

TEST_F(ThreadsTest, EmitTraceGoesToTheHook) {
  {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_traceLines.clear();
  }
  QorThreads thread("Tracer");
  char text[] = "hello";
  thread.EmitTrace(text);  // no hook: nowhere
  QorThreads::SetTraceHook(&RecordTrace);
  thread.EmitTrace(text);
  thread.EmitTrace(nullptr);
  QorThreads::SetTraceHook(nullptr);
  thread.EmitTrace(text);
  // Taken only after the last EmitTrace: RecordTrace locks the same mutex, which is not recursive.
  // Of the four calls, just the two made while the hook was set are recorded.
  std::lock_guard<std::mutex> lock(g_traceMutex);
  ASSERT_EQ(g_traceLines.size(), 2u);
  EXPECT_EQ(g_traceLines[0], std::make_pair(std::string("Tracer"), std::string("hello")));
  EXPECT_EQ(g_traceLines[1].second, "");
}

}  // namespace
