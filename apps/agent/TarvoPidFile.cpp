#include "TarvoPidFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "QorFiles.h"
#include "posix/VelTarvoSysCalls.h"

namespace {

// Far more than a process id and a line feed.
constexpr std::size_t kMaxPidFileBytes = 4096;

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
  if (end == text.c_str() || errno == ERANGE || pid <= 0) return 0;
  return pid;
}
