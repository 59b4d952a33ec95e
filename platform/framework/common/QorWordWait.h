// Sleeping on a 32-bit word until another thread wakes it: all that the worker pool's hand-over
// (common/QorHandOver.h) asks of the system. One body per operating system, in its leaf
// (posix/QorWordWait.cpp). Internal to the framework: not installed.
// Thread-safety: any thread may wait on a word while others wake it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qor_os {

// Sleeps while word holds expected, until WakeWordWaiter is called on it or the deadline (of the
// steady clock; its far future is no deadline) passes. It may also return early for no reason,
// so callers look at word again. Only the sleeping is the system's: what word means, and the
// ordering of what it guards, are the caller's (through the atomic itself).
void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                std::chrono::steady_clock::time_point deadline);
// Wakes one thread that sleeps in WaitOnWord on word, if one does.
void WakeWordWaiter(std::atomic<std::uint32_t>& word);

}  // namespace qor_os
