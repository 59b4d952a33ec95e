// HandOver: one thread hands something over to another, which sleeps until it comes or until a
// deadline: the way a body reaches a worker of the pool. Only the receiver sleeps, and a hand-over
// costs a wake-up (a system call) only when the receiver has gone to sleep. What is handed over
// lives beside it; the hand-over orders it (written before Hand, seen after WaitUntil is true).
// Owned by whoever shares it between the two threads, for as long as either may touch it.
// Internal to the framework: not installed. The sleeping itself is the system's
// (common/QorWordWait.h).
//
// Its word:
//   kOpen     -> kSleeping  WaitUntil goes to sleep
//   kSleeping -> kOpen      WaitUntil's deadline passed, or Nudge
//   kOpen     -> kHanded    Hand, while the receiver is awake: no wake-up
//   kSleeping -> kHanded    Hand, and a wake-up
//   kHanded   -> kOpen      Reopen, by the receiver once it has taken what was handed over
// Outside WaitUntil the word is never kSleeping.
//
// Thread-safety: one receiver (WaitUntil, Reopen) and any number of givers (Hand, Nudge,
// IsSleeping) at a time; the caller sees to it that one hand-over is taken before the next.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qor_workers {

class HandOver {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  static constexpr Deadline kNoDeadline = Deadline::max();

  HandOver() = default;
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

  // The receiver. True once handed over (also when it already was); false when the deadline
  // passed first, or when Nudge woke it, so that it can look at a new deadline.
  bool WaitUntil(Deadline deadline);
  // The receiver, once it has taken what was handed over: the next hand-over may come.
  void Reopen();

  // A giver: hands over, and wakes the receiver if it sleeps.
  void Hand();
  // A giver: makes a sleeping receiver's WaitUntil return false now; nothing when it is awake.
  void Nudge();
  // Whether the receiver sleeps in WaitUntil (or is just going to), waiting for a hand-over.
  bool IsSleeping() const;

 private:
  static constexpr std::uint32_t kOpen = 0;
  static constexpr std::uint32_t kSleeping = 1;
  static constexpr std::uint32_t kHanded = 2;
  std::atomic<std::uint32_t> word_{kOpen};
};

}  // namespace qor_workers
