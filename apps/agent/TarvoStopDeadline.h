// TarvoStopDeadline: the latest moment at which a stopping agent ends. The host arms it when its
// stop begins. If the stop has not finished by then (a request thread still runs, or a step waits
// on something slow), a watch thread calls the given function, which ends the process at once
// (the host's calls _exit): returning from main would destroy, under a request thread that still
// runs, the objects that live for the process.
// Owned by the host's stop sequence for its length.
// Thread-safety: construct, Disarm and destroy on one thread; the watch thread is its own.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "QorMutex.h"

class TarvoStopDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  TarvoStopDeadline(Clock::time_point at, std::function<void()> endNow);
  ~TarvoStopDeadline();  // disarms
  TarvoStopDeadline(const TarvoStopDeadline&) = delete;
  TarvoStopDeadline& operator=(const TarvoStopDeadline&) = delete;

  // Time left until the deadline (zero once it has passed).
  std::chrono::milliseconds Left() const;
  // Calls the function now, as the deadline would (at most once in all).
  void EndNow();
  // The stop has finished: the watch ends without acting. Returns once the watch thread is gone,
  // so never when it has already begun to end the process.
  void Disarm();

 private:
  void Watch();

  const Clock::time_point at_;
  const std::function<void()> endNow_;
  std::once_flag ended_;
  QorMutex mutex_;
  QorCondVar disarmed_;  // signalled by Disarm
  bool isDisarmed_ QOR_GUARDED_BY(mutex_) = false;
  std::thread watch_;
};
