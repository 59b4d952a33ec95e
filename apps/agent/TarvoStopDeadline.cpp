// TarvoStopDeadline: a watch thread that ends a stopping agent at its deadline.
#include "TarvoStopDeadline.h"

#include <system_error>

TarvoStopDeadline::TarvoStopDeadline(Clock::time_point at, std::function<void()> endNow)
    : at_(at), endNow_(std::move(endNow)) {
  try {
    watch_ = std::thread([this] { Watch(); });
  } catch (const std::system_error&) {
    // No thread to spare: the owner's own waits, bounded by Left, still keep the deadline.
  }
}

TarvoStopDeadline::~TarvoStopDeadline() {
  Disarm();
}

std::chrono::milliseconds TarvoStopDeadline::Left() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

void TarvoStopDeadline::EndNow() {
  std::call_once(ended_, endNow_);
}

void TarvoStopDeadline::Disarm() {
  {
    QorMutexLock lock(mutex_);
    isDisarmed_ = true;
  }
  disarmed_.NotifyAll();
  if (watch_.joinable()) watch_.join();
}

void TarvoStopDeadline::Watch() {
  {
    QorMutexLock lock(mutex_);
    while (!isDisarmed_) {
      if (!disarmed_.WaitUntil(mutex_, at_)) break;
    }
    if (isDisarmed_) return;
  }
  EndNow();
}
