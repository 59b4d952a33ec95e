// Resident memory of a process from /proc: its current size, and the peak since the peak was last
// reset (Linux lets a process's owner reset it through /proc/PID/clear_refs). The benchmarks give
// the memory a request or a parse takes as the growth of the peak over the resident size before.
// Owned by no one: plain functions.
// Thread-safety: any thread.
#pragma once

#include <sys/types.h>

#include <functional>

namespace tarvo_bench {

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM", "RssAnon", ...); -1 when unreadable.
long StatusKiB(pid_t pid, const char* field);
// Sets the peak (VmHWM) of process pid back to its current resident size; false when it cannot.
bool ResetPeakResident(pid_t pid);
// Runs work in a forked child of this process and gives the growth of the child's peak resident
// memory over its resident size before work, in KiB; -1 when it cannot be measured or work fails.
// Call it while this process runs no other thread that holds a lock.
long PeakGrowthInChildKiB(const std::function<bool()>& work);

}  // namespace tarvo_bench
