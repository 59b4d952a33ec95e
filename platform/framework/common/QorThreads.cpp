// QorThreads: the thread base class over the framework's pool of detached worker threads. The
// object and its running thread share a State; the thread holds its own reference to it, so it
// never needs the object once Begin has returned (unless the object was retired, when it deletes
// it). Portable code; the threads come from the worker pool.
#include "QorThreads.h"

#include <atomic>
#include <exception>
#include <string>

#include "QorCheck.h"
#include "QorMutex.h"
#include "common/QorOs.h"
#include "common/QorWorkerPool.h"

struct QorThreads::State {
  State(const char* threadName, void* threadArg, int o1, int o2, int o3)
      : name(threadName ? threadName : ""), arg(threadArg), option(o1), option2(o2), option3(o3) {}

  // Fixed at construction.
  const std::string name;
  void* const arg;
  const int option, option2, option3;  // kept as given; no meaning on this platform

  std::atomic<bool> stopRequested{false};

  QorMutex mutex;
  QorCondVar changed;  // signalled when status or threadId changes
  Status status QOR_GUARDED_BY(mutex) = kNotStarted;
  unsigned long threadId QOR_GUARDED_BY(mutex) = 0;
  int returnCode QOR_GUARDED_BY(mutex) = 0;
  // The running thread deletes the object once Begin returns.
  bool retired QOR_GUARDED_BY(mutex) = false;
  // The main thread's object: a thread without a body of ours.
  bool adopted QOR_GUARDED_BY(mutex) = false;
  int (*function)(void*) QOR_GUARDED_BY(mutex) = nullptr;
  void* functionArg QOR_GUARDED_BY(mutex) = nullptr;
  bool hasFunctionArg QOR_GUARDED_BY(mutex) = false;

  // Waits until the body that runs has returned.
  void WaitWhileRunning() QOR_REQUIRES(mutex) {
    while (status == kRunning) changed.Wait(mutex);
  }
};

namespace {

std::atomic<QorThreads::TraceHook> g_traceHook{nullptr};

std::atomic<unsigned long long> g_lastBodyNumber{0};

// The bodies started by Run and not yet over.
struct BodyCount {
  QorMutex mutex;
  QorCondVar over;  // signalled when the count falls to 0
  int running QOR_GUARDED_BY(mutex) = 0;
};

// Never destroyed: bodies still count themselves out while the process ends.
BodyCount& Bodies() {
  static BodyCount* count = new BodyCount;
  return *count;
}

void BodyStarts() {
  BodyCount& bodies = Bodies();
  QorMutexLock lock(bodies.mutex);
  ++bodies.running;
}

void BodyIsOver() {
  BodyCount& bodies = Bodies();
  QorMutexLock lock(bodies.mutex);
  if (--bodies.running == 0) bodies.over.NotifyAll();
}

unsigned long long& ThisThreadsBodyNumber() {
  thread_local unsigned long long number = 0;
  return number;
}

// What Run hands to the worker.
struct StartBlock {
  QorThreads* self;
  std::shared_ptr<QorThreads::State> state;
};

}  // namespace

QorThreads::QorThreads(const char* name, void* arg, int option, int option2, int option3)
    : state_(std::make_shared<State>(name, arg, option, option2, option3)) {}

QorThreads::~QorThreads() {
  JoinFromDestructor();
}

HRESULT QorThreads::Run(unsigned long long) {
  // Only the local reference is used once the body is handed over: its body may retire this object.
  std::shared_ptr<State> state = state_;
  {
    QorMutexLock lock(state->mutex);
    if (state->status == kRunning) return E_FAIL;
    state->status = kRunning;
    state->threadId = 0;
  }
  auto* start = new StartBlock{this, state};
  BodyStarts();
  if (!qor_workers::Dispatch(&QorThreads::Trampoline, start)) {
    BodyIsOver();
    delete start;
    QorMutexLock lock(state->mutex);
    state->status = kNotStarted;
    state->changed.NotifyAll();
    return E_FAIL;
  }
  // Run does not wait for the worker to take the body (a listener runs one per request);
  // GetThreadId waits for the id instead, so it is valid once Run returns.
  return S_OK;
}

void QorThreads::Trampoline(void* startBlock) {
  auto* start = static_cast<StartBlock*>(startBlock);
  QorThreads* self = start->self;
  std::shared_ptr<State> state = std::move(start->state);
  delete start;
  // What the worker's previous body left in the thread's own state is not this body's.
  ThisThreadsBodyNumber() = g_lastBodyNumber.fetch_add(1, std::memory_order_relaxed) + 1;
  QorSetLastError(S_OK, "");
  {
    QorMutexLock lock(state->mutex);
    state->threadId = qor_os::CurrentThreadId();
    state->changed.NotifyAll();
  }
  int code = -1;
  try {
    code = self->Begin(state->arg);
  } catch (const std::exception& error) {
    QorSysCheckFailure("exception out of a thread body", state->name.c_str(), error.what(), "",
                       __FILE__, __LINE__);
  } catch (...) {
    QorSysCheckFailure("exception out of a thread body", state->name.c_str(), "", "", __FILE__,
                       __LINE__);
  }
  bool deleteSelf = false;
  {
    QorMutexLock lock(state->mutex);
    state->returnCode = code;
    state->status = kFinished;
    deleteSelf = state->retired;
    state->retired = false;
    state->changed.NotifyAll();
  }
  // From here on the object belongs to its owner again (who may already be deleting it), unless
  // it was retired, when it is ours alone. The worker never touches it again either way.
  if (deleteSelf) delete self;
  BodyIsOver();
}

int QorThreads::Begin(void* arg) {
  int (*function)(void*) = nullptr;
  void* functionArg = arg;
  {
    QorMutexLock lock(state_->mutex);
    function = state_->function;
    if (state_->hasFunctionArg) functionArg = state_->functionArg;
  }
  return function ? function(functionArg) : -1;
}

void QorThreads::SetFunction(int (*function)(void*), void* arg) {
  QorMutexLock lock(state_->mutex);
  state_->function = function;
  state_->functionArg = arg;
  state_->hasFunctionArg = true;
}

void QorThreads::SetFunction(int (*function)(void*)) {
  QorMutexLock lock(state_->mutex);
  state_->function = function;
  state_->functionArg = nullptr;
  state_->hasFunctionArg = false;
}

HRESULT QorThreads::Join() {
  std::shared_ptr<State> state = state_;  // the object may be retired and deleted meanwhile
  QorMutexLock lock(state->mutex);
  if (state->adopted) return E_FAIL;
  if (state->status == kRunning && state->threadId == qor_os::CurrentThreadId()) return E_FAIL;
  state->WaitWhileRunning();
  return S_OK;
}

void QorThreads::JoinFromDestructor() {
  QorMutexLock lock(state_->mutex);
  if (state_->adopted) return;
  if (state_->status == kRunning && state_->threadId == qor_os::CurrentThreadId()) return;
  state_->WaitWhileRunning();
}

HRESULT QorThreads::End(int code) {
  state_->stopRequested.store(true, std::memory_order_release);
  QorMutexLock lock(state_->mutex);
  if (state_->status == kNotStarted) state_->returnCode = code;
  return S_OK;
}

HRESULT QorThreads::Kill(int code) {
  return End(code);
}

unsigned int QorThreads::IsRunning() {
  return GetStatus() == kRunning ? 1u : 0u;
}

int QorThreads::GetStatus() {
  QorMutexLock lock(state_->mutex);
  return state_->status;
}

unsigned long QorThreads::GetThreadId() {
  QorMutexLock lock(state_->mutex);
  // A thread that Run has started publishes its id as its first step.
  while (state_->threadId == 0 && state_->status == kRunning) state_->changed.Wait(state_->mutex);
  return state_->threadId;
}

int QorThreads::GetThreadReturnCode() {
  QorMutexLock lock(state_->mutex);
  return state_->returnCode;
}

void QorThreads::EmitTrace(char* text) {
  TraceHook hook = g_traceHook.load(std::memory_order_acquire);
  if (hook) hook(state_->name.c_str(), text ? text : "");
}

unsigned long QorThreads::GetCurrentThreadId() {
  return qor_os::CurrentThreadId();
}

unsigned long long QorThreads::GetCurrentBodyNumber() {
  return ThisThreadsBodyNumber();
}

QorThreads* QorThreads::GetMainThread() {
  // Never destroyed: other threads may still ask for it while the process ends.
  static QorThreads* const mainThread = [] {
    auto* thread = new QorThreads("MainThread");
    QorMutexLock lock(thread->state_->mutex);
    thread->state_->adopted = true;
    thread->state_->status = kRunning;
    thread->state_->threadId = qor_os::CurrentThreadId();
    return thread;
  }();
  return mainThread;
}

void QorThreads::Retire(QorThreads* thread) {
  if (thread == nullptr) return;
  {
    QorMutexLock lock(thread->state_->mutex);
    if (thread->state_->adopted) return;  // the main thread's object lives for the process
    if (thread->state_->status == kRunning) {
      thread->state_->retired = true;
      return;
    }
  }
  delete thread;
}

int QorThreads::RunningBodies() {
  BodyCount& bodies = Bodies();
  QorMutexLock lock(bodies.mutex);
  return bodies.running;
}

bool QorThreads::WaitUntilNoBodyRuns(std::chrono::milliseconds timeout) {
  BodyCount& bodies = Bodies();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  QorMutexLock lock(bodies.mutex);
  while (bodies.running != 0) {
    if (!bodies.over.WaitUntil(bodies.mutex, deadline)) return bodies.running == 0;
  }
  return true;
}

bool QorThreads::IsStopRequested() const {
  return state_->stopRequested.load(std::memory_order_acquire);
}

const std::string& QorThreads::GetThreadName() const {
  return state_->name;
}

void QorThreads::SetTraceHook(TraceHook hook) {
  g_traceHook.store(hook, std::memory_order_release);
}

namespace {
// Made while the framework is loaded, so the main thread's object names the loading thread.
[[maybe_unused]] QorThreads* const g_mainThreadAtLoad = QorThreads::GetMainThread();
}  // namespace
