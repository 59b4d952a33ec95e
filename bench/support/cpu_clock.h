// CPU time of a whole process or of one thread, in seconds, from the kernel's CPU-time clocks
// (every thread of a process counts, those that have ended too). The benchmarks read it before and
// after a run to give the CPU spent per request.
// Owned by no one: plain functions.
// Thread-safety: any thread.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

namespace tarvo_bench {

// All threads of process pid, user and system time; -1 when it cannot be read.
double ProcessCpuSeconds(pid_t pid);
// One thread of this process (it must still run); -1 when it cannot be read.
double ThreadCpuSeconds(pthread_t thread);
// CPU seconds spread over requests, in microseconds per request; 0 without requests or when the
// clock could not be read (a negative difference).
double CpuMicrosPerRequest(double seconds, std::uint64_t requests);

}  // namespace tarvo_bench
