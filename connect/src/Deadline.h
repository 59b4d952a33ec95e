// A point in time to give up at, and the milliseconds left until it for poll().
// Thread-safety: values.
#pragma once

#include <chrono>

namespace tarvo::connect::detail {

using Clock = std::chrono::steady_clock;

inline Clock::time_point DeadlineIn(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
  return Clock::now() + timeout;
}

// 0 once the deadline has passed; never more than an int holds.
inline int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  constexpr long long kMost = 1000LL * 60 * 60 * 24;
  return static_cast<int>(left.count() > kMost ? kMost : left.count());
}

}  // namespace tarvo::connect::detail
