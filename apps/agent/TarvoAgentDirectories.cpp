#include "TarvoAgentDirectories.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QorCheck.h"
#include "VelTarvoSystemUtils.h"
#include "posix/VelTarvoSysCalls.h"

namespace {

std::string ParentOf(const std::string& dir) {
  const std::string::size_type slash = dir.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
}

// Makes dir when missing and applies the rule; the reason says which directory it was.
bool MakeOwn(const std::string& dir, std::string& error) {
  const HRESULT hr = VelTarvoSystemUtils::MakeOwnDirectory(QorUnicodeString(dir));
  if (SUCCEEDED(hr)) return true;
  const std::string why = QorGetLastErrorText();
  error = hr == E_ACCESSDENIED ? "refusing " + dir + ": " + why : why;
  return false;
}

// Whether this user may write to dir; its absolute form (links above it resolved) into absolute.
bool WritableAbsolute(const std::string& dir, std::string& absolute, std::string& error) {
  const QorSysCalls& sys = QorSys();
  char resolved[PATH_MAX];
  if (sys.Access(dir.c_str(), W_OK | X_OK) != 0 || sys.RealPath(dir.c_str(), resolved) == nullptr) {
    error = "cannot use " + dir + ": " + std::strerror(errno);
    return false;
  }
  absolute = resolved;
  return true;
}

}  // namespace

bool TarvoEnsureOwnDirectory(const std::string& dir, std::string& error) {
  if (dir.empty() || dir[0] != '/') {
    error = "no usable directory (set HOME or name one explicitly)";
    return false;
  }
  // A default lies one level below a directory of the agent's own (~/.tarvo/run).
  const std::string parent = ParentOf(dir);
  if (!parent.empty() && !VelTarvoSystemUtils::Exists(QorUnicodeString(dir)) &&
      !VelTarvoSystemUtils::Exists(QorUnicodeString(parent)) && !MakeOwn(parent, error)) {
    return false;
  }
  return MakeOwn(dir, error);
}

bool TarvoEnsureNamedOwnDirectory(std::string& dir, std::string& error) {
  if (dir.empty()) {
    error = "an empty directory name";
    return false;
  }
  std::string absolute = dir;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (QorSys().GetCwd(cwd, sizeof cwd) == nullptr) {
      error = "cannot use " + dir + ": " + std::strerror(errno);
      return false;
    }
    absolute = std::string(cwd) + "/" + absolute;
  }
  // "dir/" names the same directory; the message names it without the "/".
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return MakeOwn(absolute, error) && WritableAbsolute(absolute, dir, error);
}
