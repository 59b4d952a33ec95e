// The framework's process-wide pool of detached worker threads that QorThreads runs bodies on, so a
// body costs a hand-off instead of a new system thread. Internal to the framework: not installed.
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace qor_workers {

// How long an idle worker waits for work before it ends, unless QOR_THREAD_IDLE_MS (milliseconds,
// 0 and up) says otherwise; and how many idle workers the pool keeps at most.
constexpr std::chrono::milliseconds kDefaultIdleTime{30000};
constexpr std::size_t kMaxIdleWorkers = 16;

// Runs job(arg) on an idle worker, or on a new one when none is idle. False when no worker could be
// started; job is then not run.
bool Dispatch(void (*job)(void*), void* arg);

// Workers alive (busy or idle) and idle ones.
std::size_t LiveWorkers();
std::size_t IdleWorkers();

// Replaces the idle time (tests); it applies to workers already idle too.
void SetIdleTime(std::chrono::milliseconds idleTime);

}  // namespace qor_workers
