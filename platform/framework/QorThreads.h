// QorThreads: the thread base class. A subclass overrides Begin (the thread body) or sets a
// function; Run hands it to a worker thread of a small process-wide pool (an idle one, or a new one
// when none is idle), and Begin's result becomes the thread's return code. A worker that stays idle
// for a while (30 s; QOR_THREAD_IDLE_MS in milliseconds overrides it) ends, and at most 16 wait
// idle. A body handed on while no other runs, by a caller that did the same before (a listener
// serving one request at a time), starts on the caller's processor; its thread may run anywhere it
// could before from its first instruction on. Because a worker runs one body after another,
// thread_local state outlives a body: per-body state kept there must check GetCurrentBodyNumber.
// The framework's last error starts empty in each body.
//
// Nothing ever kills a thread: End and Kill only ask (IsStopRequested), and a body is expected to
// notice, or to be woken by closing what it waits on.
//
// Lifetime: an object must never be freed while its body runs. Two ways guarantee it:
//   1. An owner that may let go of a still-running thread object calls QorThreads::Retire(p)
//      instead of delete: the object is deleted at once when its body is not running, or by its own
//      thread right after Begin returns. Retired objects never pile up.
//   2. A subclass whose destructor may run while its body runs (for example because destroying the
//      object is how its owner stops it) first makes the body return, then calls
//      JoinFromDestructor() at the top of its own destructor, before any member is destroyed.
// The base destructor itself waits for a body still running on another thread, as a last fence.
// A body never deletes its own object; it may retire it.
//
// Process end: objects that live for the process (function statics, the XML runtime, a host's own
// globals) are destroyed when main returns, while a detached body may still use them. A host first
// waits with WaitUntilNoBodyRuns; when bodies still run at its deadline, it ends the process
// without running those destructors (_exit) rather than returning from main.
//
// Thread-safety: Run, Join, End, Kill, IsRunning, GetStatus, GetThreadId, GetThreadReturnCode and
// Retire may be called from any thread. The thread is detached; Join waits on the object's state.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "QorResult.h"

class QorThreads {
 public:
  enum Status { kNotStarted = 0, kRunning = 1, kFinished = 2 };

  // name: for traces; arg: handed to Begin; option and the two further integers are kept as given
  // and carry no meaning on this platform.
  QorThreads(const char* name = nullptr, void* arg = nullptr, int option = -1, int option2 = 0,
             int option3 = 0);
  QorThreads(const QorThreads&) = delete;
  QorThreads& operator=(const QorThreads&) = delete;

  // The virtual operations, in this order.
  virtual ~QorThreads();
  // Starts the thread; E_FAIL when it already runs or the thread cannot be created. A finished
  // object may be run again. Once Run returns, GetThreadId gives the new thread's id.
  virtual HRESULT Run(unsigned long long flags = 0);
  // The thread body. The default calls the function set with SetFunction, or returns -1.
  // An exception out of Begin is reported (QorSysCheckFailure) and gives the return code -1.
  virtual int Begin(void* arg);
  virtual void SetFunction(int (*function)(void*), void* arg);
  virtual void SetFunction(int (*function)(void*));  // the function receives Begin's argument
  // Returns once Begin has returned (at once when the thread never ran). E_FAIL on its own thread.
  virtual HRESULT Join();
  // Asks the thread to stop; never cuts it off. The code is kept for GetThreadReturnCode only when
  // the thread never ran. The request stays for the life of the object.
  virtual HRESULT End(int code);
  virtual HRESULT Kill(int code);       // the same request as End
  virtual unsigned int IsRunning();     // non-zero from Run until Begin has returned
  virtual int GetStatus();              // a Status value
  virtual unsigned long GetThreadId();  // the system thread id, 0 before Run
  virtual int GetThreadReturnCode();    // Begin's result once finished
  virtual void EmitTrace(char* text);   // one line to the thread trace hook

  static unsigned long GetCurrentThreadId();
  // A number for the body running on the calling thread, new for every body in the process; 0 on
  // a thread that runs none of ours. Per-body thread_local state keeps it beside its value and
  // treats a different number as unset, so a body never inherits what the previous one left.
  static unsigned long long GetCurrentBodyNumber();
  // The thread object of the process's main thread (the thread that loaded the framework). It
  // lives for the whole process and has no body of ours: it reports kRunning and that thread's id;
  // Run and Join give E_FAIL; Retire ignores it.
  static QorThreads* GetMainThread();

  // Deletes now, or marks for deletion by the object's own thread once Begin returns. Null is ok.
  static void Retire(QorThreads* thread);

  // Bodies of the process started by Run and not yet over: a body is over once Begin has returned
  // and its retired object, if any, has been deleted.
  static int RunningBodies();
  // Waits until no body runs, for up to timeout; true when none runs.
  static bool WaitUntilNoBodyRuns(std::chrono::milliseconds timeout);

  bool IsStopRequested() const;
  const std::string& GetThreadName() const;

  // Where EmitTrace lines go; by default nowhere.
  using TraceHook = void (*)(const char* threadName, const char* text);
  static void SetTraceHook(TraceHook hook);

  struct State;  // shared between the object and its running thread

 protected:
  // For subclass destructors: waits until the body has returned, unless called on that thread.
  void JoinFromDestructor();

 private:
  static void Trampoline(void* startBlock);

  std::shared_ptr<State> state_;
};
