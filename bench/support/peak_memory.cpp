// Resident memory from /proc, and a peak measured in a child process.
#include "peak_memory.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tarvo_bench {

// Reads memory figures from /proc and measures the peak of a piece of work in a forked child. The
// child resets its peak, notes its resident size, runs the work and sends the growth back through
// a pipe. The reset has to come first, or an older and higher peak would hide the growth.
long StatusKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      // strtol skips the blanks after the colon and stops at the unit: "VmRSS:    5120 kB" gives
      // 5120.
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
  }
  return -1;
}

bool ResetPeakResident(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

long PeakGrowthInChildKiB(const std::function<bool()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (child == 0) {
    ::close(fds[0]);
    const pid_t self = ::getpid();
    ::malloc_trim(0);  // what the parent freed would otherwise be reused unseen
    long growth = -1;
    if (ResetPeakResident(self)) {
      const long before = StatusKiB(self, "VmRSS");
      if (work()) growth = StatusKiB(self, "VmHWM") - before;
    }
    const ssize_t wrote = ::write(fds[1], &growth, sizeof growth);
    ::_exit(wrote == sizeof growth ? 0 : 1);
  }
  ::close(fds[1]);
  long growth = -1;
  // A child that dies early closes its end of the pipe, so this read gets 0 bytes and the result
  // is -1. That works only because the parent has closed its own write end.
  if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return growth;
}

}  // namespace tarvo_bench
