// The hand-over's states (see common/QorHandOver.h). Portable code; the sleeping is qor_os's.
#include "common/QorHandOver.h"

#include "common/QorWordWait.h"

namespace qor_workers {

bool HandOver::WaitUntil(Deadline deadline) {
  for (;;) {
    std::uint32_t state = word_.load(std::memory_order_acquire);
    if (state == kHanded) return true;
    if (deadline != kNoDeadline && std::chrono::steady_clock::now() >= deadline) {
      // Awake again before it answers, so that no giver takes it for asleep; a hand-over that
      // came meanwhile is taken.
      if (state == kOpen ||
          word_.compare_exchange_strong(state, kOpen, std::memory_order_acq_rel)) {
        return false;
      }
      continue;
    }
    if (state == kOpen &&
        !word_.compare_exchange_strong(state, kSleeping, std::memory_order_acq_rel)) {
      continue;  // handed over meanwhile
    }
    qor_os::WaitOnWord(word_, kSleeping, deadline);
    // Nudged: only a giver moves the word from kSleeping to kOpen while the receiver sleeps.
    if (word_.load(std::memory_order_acquire) == kOpen) return false;
  }
}

void HandOver::Reopen() {
  word_.store(kOpen, std::memory_order_release);
}

void HandOver::Hand() {
  if (word_.exchange(kHanded, std::memory_order_acq_rel) == kSleeping) {
    qor_os::WakeWordWaiter(word_);
  }
}

void HandOver::Nudge() {
  std::uint32_t sleeping = kSleeping;
  if (word_.compare_exchange_strong(sleeping, kOpen, std::memory_order_acq_rel)) {
    qor_os::WakeWordWaiter(word_);
  }
}

bool HandOver::IsSleeping() const {
  return word_.load(std::memory_order_relaxed) == kSleeping;
}

}  // namespace qor_workers
