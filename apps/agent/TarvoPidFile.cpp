#include "TarvoPidFile.h"

#include <cerrno>
#include <cstdlib>

#include "QorCheck.h"
#include "QorFiles.h"

namespace {

// Far more than a process id and a line feed.
constexpr std::size_t kMaxPidFileBytes = 4096;

}  // namespace

bool TarvoWritePidFile(const VelTarvoDirectoryHandle& dir, const std::string& name, long pid,
                       std::string& error) {
  const std::string text = std::to_string(pid) + "\n";
  if (SUCCEEDED(
          dir.ReplaceFile(name.c_str(), text, VelTarvoDirectoryHandle::Durability::kOnDisk))) {
    return true;
  }
  error = QorGetLastErrorText();
  return false;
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
