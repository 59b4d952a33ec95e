#include "TarvoPidFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

std::string ExecutableOf(const std::string& proc) {
  char buffer[PATH_MAX];
  ssize_t n = readlink((proc + "/exe").c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

bool TarvoWritePidFile(const std::string& path, long pid, std::string& error) {
  std::string temporary = path + ".tmp-" + std::to_string(static_cast<long>(getpid()));
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text = std::to_string(pid) + "\n";
  bool ok =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

long TarvoReadPidFile(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return pid;
}

bool TarvoIsLiveAgent(long pid) {
  if (pid <= 0 || pid == static_cast<long>(getpid())) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::string theirs = ExecutableOf("/proc/" + std::to_string(pid));
  return !theirs.empty() && theirs == ExecutableOf("/proc/self");
}
