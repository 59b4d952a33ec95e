// CPU-time clocks of processes and threads.
#include "cpu_clock.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvo_bench {
namespace {

// Reads CPU time from the kernel's clocks and turns it into a cost per request. A process is read
// from its own clock first, and from its /proc stat line when that clock cannot be had or read; a
// thread has only its clock. Failure travels to the caller as -1, and a negative total becomes 0
// in the per-request division.
double Seconds(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return -1;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// utime + stime of /proc/PID/stat, in clock ticks: the coarse fallback.
double ProcStatSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Searching from the end finds the closing parenthesis even when the name holds one itself;
  // close + 2 skips it and the blank, so reading begins at field 3.
  const std::size_t close = text.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3..13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  if (!(fields >> utime >> stime)) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

double ProcessCpuSeconds(pid_t pid) {
  clockid_t clock;
  if (pid > 0 && ::clock_getcpuclockid(pid, &clock) == 0) {
    const double seconds = Seconds(clock);
    if (seconds >= 0) return seconds;
  }
  return pid > 0 ? ProcStatSeconds(pid) : -1;
}

double ThreadCpuSeconds(pthread_t thread) {
  clockid_t clock;
  if (::pthread_getcpuclockid(thread, &clock) != 0) return -1;
  return Seconds(clock);
}

// For example, 0.5 s over 10000 requests gives 50 us each.
double CpuMicrosPerRequest(double seconds, std::uint64_t requests) {
  if (requests == 0 || seconds < 0) return 0;
  return seconds * 1e6 / static_cast<double>(requests);
}

}  // namespace tarvo_bench
