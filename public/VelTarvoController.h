// VelTarvoController: a listener. The main controller ("ControllerMainThread") serves thin
// requests for the whole run and starts secondary controllers on request; a secondary controller
// ("SecondaryThread<n>") serves one request on its own socket and port file, then ends.
//
// Ownership: the host constructs the main controller (name, client context, -1), starts it with
// Run(0), stops it with StopMainController(true), may call ForceLogout, and destroys it. The main
// controller owns its secondary controllers (a table of 1024 entries) and its current request
// processor; request processors whose reference is replaced or released finish on their own and
// are reclaimed then (QorThreads::Retire). Destroying a controller, in this order: asks its
// listener thread to stop and closes its connection, which ends a Read or Listen the thread waits
// in; waits for the thread (JoinFromDestructor); closes the connection and deletes the port files
// (CleanupForThread); deletes what the thread added meanwhile (a secondary it was starting, an
// internal request processor it published).
//
// Thread-safety: Begin runs on the controller's own thread (the listener thread). The host's
// thread calls the constructor, StopMainController, ForceLogout, the two Check operations and the
// destructor. The controller's state lives in its private implementation
// (VelTarvoControllerImpl.h in the library's sources), which says beside each member who may touch
// it and under which lock. Nothing is shared between controllers but the atomic thread counter.
#pragma once

#include <atomic>
#include <memory>

#include "QorThreads.h"

class VelTarvoController : public QorThreads {
 public:
  static constexpr int kMaxSecondaryThreads = 1024;

  // clientContext: a VelITarvoClientContext* (the host's component); a secondary controller
  // copies it and throws QorNullVarError when it is null.
  VelTarvoController(const char* threadName = nullptr, void* clientContext = nullptr,
                     int threadParameter = -1);
  ~VelTarvoController() override;

  // The listener loop: 0 after a normal end, -1 after a failure.
  int Begin(void* threadArgument) override;

  void StopMainController(unsigned char terminateRunningThreads);
  HRESULT ForceLogout();
  unsigned char CheckIfReqProcessorThreadRunning();
  unsigned char CheckIfSecondaryThreadRunning();

  // Number of secondary controllers started in this process; index of the next table entry.
  static std::atomic<int> _iThreadCount;

 private:
  class Impl;
  // Made by the constructor, destroyed after the destructor's body has joined the listener
  // thread: no member goes while the thread still runs.
  std::unique_ptr<Impl> _pImpl;
};
