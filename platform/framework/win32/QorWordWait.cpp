// Windows body of sleeping on a word (see common/QorWordWait.h): WaitOnAddress and
// WakeByAddressSingle, through the Windows table.
#include "common/QorWordWait.h"

#include <algorithm>

#include "win32/QorWin32Calls.h"

namespace qor_os {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the word waited on is a plain 32-bit word");

void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::chrono::steady_clock::time_point deadline) {
  DWORD milliseconds = INFINITE;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    // Rounded up, so that a wait never ends before its deadline on its own; INFINITE is no number.
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    milliseconds = static_cast<DWORD>(std::min<long long>(rounded, INFINITE - 1));
  }
  QorWin32().WaitOnAddress(reinterpret_cast<void*>(&word), &expected, sizeof expected,
                           milliseconds);
}

void WakeWordWaiter(std::atomic<std::uint32_t>& word) {
  QorWin32().WakeByAddressSingle(reinterpret_cast<void*>(&word));
}

}  // namespace qor_os
