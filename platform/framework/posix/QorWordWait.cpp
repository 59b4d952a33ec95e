// Linux body of sleeping on a word (see common/QorWordWait.h): a private futex, through the
// system-call table.
#include "common/QorWordWait.h"

#include <linux/futex.h>
#include <time.h>

#include "posix/QorSysCalls.h"

namespace qor_os {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::chrono::steady_clock::time_point deadline) {
  // The steady clock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET's absolute deadline.
  timespec at{};
  const timespec* until = nullptr;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto since = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    if (at.tv_sec < 0) return;  // long passed
    until = &at;
  }
  QorSys().Futex(reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
                 expected, until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void WakeWordWaiter(std::atomic<std::uint32_t>& word) {
  QorSys().Futex(reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1,
                 nullptr, nullptr, 0);
}

}  // namespace qor_os
