/*
 * Keeps one process-wide flag, guarded by a mutex, that ends timed waits early.
 */
#include "TarvoStopSignal.h"

#include <condition_variable>
#include <mutex>

namespace {

struct StopSignal {
  std::mutex mutex;
  std::condition_variable changed;
  bool raised = false;
};

StopSignal& Signal() {
  static StopSignal* signal = new StopSignal;  // never destroyed: handlers may outlive main
  return *signal;
}

}  // namespace

bool TarvoWaitUnlessStopped(std::chrono::milliseconds duration) {
  StopSignal& s = Signal();
  std::unique_lock<std::mutex> lock(s.mutex);
  // The flag is tested before sleeping, so a signal raised earlier ends a new wait at once.
  return !s.changed.wait_for(lock, duration, [&s] { return s.raised; });
}

void TarvoRaiseStopSignal() {
  StopSignal& s = Signal();
  {
    // Changing the flag under the mutex keeps a waiter from missing the notification between its
    // test and its sleep.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.raised = true;
  }
  s.changed.notify_all();
}

void TarvoClearStopSignal() {
  StopSignal& s = Signal();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.raised = false;
}
