#include "TarvoStopSignal.h"

#include "QorMutex.h"

namespace {

struct StopSignal {
  QorMutex mutex;
  QorCondVar changed;  // signalled when raised
  bool raised QOR_GUARDED_BY(mutex) = false;
};

StopSignal& Signal() {
  static StopSignal* signal = new StopSignal;  // never destroyed: handlers may outlive main
  return *signal;
}

}  // namespace

bool TarvoWaitUnlessStopped(std::chrono::milliseconds duration) {
  StopSignal& s = Signal();
  const auto deadline = std::chrono::steady_clock::now() + duration;
  QorMutexLock lock(s.mutex);
  while (!s.raised) {
    if (!s.changed.WaitUntil(s.mutex, deadline)) break;
  }
  return !s.raised;
}

void TarvoRaiseStopSignal() {
  StopSignal& s = Signal();
  {
    QorMutexLock lock(s.mutex);
    s.raised = true;
  }
  s.changed.NotifyAll();
}

void TarvoClearStopSignal() {
  StopSignal& s = Signal();
  QorMutexLock lock(s.mutex);
  s.raised = false;
}
