/*
 * Writes and reads the process-id file and decides whether the process it names is another running
 * copy of this program. A number read from the file proves little by itself, since the system
 * reuses process ids, so the liveness check also compares executables through /proc.
 */
#include "TarvoPidFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "QorFiles.h"
#include "posix/QorFd.h"
#include "posix/QorSysCalls.h"

namespace {

// Far more than a process id and a line feed.
constexpr std::size_t kMaxPidFileBytes = 4096;

std::string ExecutableOf(const std::string& proc) {
  char buffer[PATH_MAX];
  ssize_t n = QorSys().ReadLink((proc + "/exe").c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  // readlink adds no terminating zero, so the length comes from n.
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

bool TarvoWritePidFile(const std::string& path, long pid, std::string& error) {
  const QorSysCalls& sys = QorSys();
  std::string temporary = path + ".tmp-" + std::to_string(static_cast<long>(getpid()));
  QorFd fd(sys.Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.IsValid()) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text = std::to_string(pid) + "\n";
  bool ok = sys.Write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            sys.FSync(fd.Get()) == 0;
  // Close stands before "&& ok" so that it runs even after a failed write; Release gives up
  // ownership first, which prevents a second close.
  ok = (sys.Close(fd.Release()) == 0) && ok;
  if (!ok || sys.Rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    sys.Unlink(temporary.c_str());
    return false;
  }
  return true;
}

long TarvoReadPidFile(const std::string& path) {
  std::string text;
  if (FAILED(QorReadFile(QorUnicodeString(path), kMaxPidFileBytes, text))) return 0;
  // The first word, as a decimal number: blanks before it are passed over.
  errno = 0;
  char* end = nullptr;
  const long pid = std::strtol(text.c_str(), &end, 10);
  // An end that hasn't moved means no digits: "abc" gives 0, whereas "4242\n" gives 4242.
  if (end == text.c_str() || errno == ERANGE || pid <= 0) return 0;
  return pid;
}

bool TarvoIsLiveAgent(long pid) {
  // kill treats 0 and negative numbers as process groups, so they must not reach it.
  if (pid <= 0 || pid == static_cast<long>(getpid())) return false;
  // EPERM still means that the process exists.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::string theirs = ExecutableOf("/proc/" + std::to_string(pid));
  return !theirs.empty() && theirs == ExecutableOf("/proc/self");
}
