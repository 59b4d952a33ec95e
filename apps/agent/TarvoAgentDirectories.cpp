#include "TarvoAgentDirectories.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QorCheck.h"
#include "posix/VelTarvoSysCalls.h"

namespace {

using Kind = VelTarvoDirectoryHandle::Kind;

std::string ParentOf(const std::string& dir) {
  const std::string::size_type slash = dir.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
}

// Makes dir when missing, opens it and applies the rule; the reason says which directory it was.
bool MakeOwn(const std::string& dir, VelTarvoDirectoryHandle& opened, std::string& error) {
  const HRESULT hr = VelTarvoDirectoryHandle::Make(QorUnicodeString(dir), Kind::kOwn, opened);
  if (SUCCEEDED(hr)) return true;
  const std::string why = QorGetLastErrorText();
  error = hr == E_ACCESSDENIED ? "refusing " + dir + ": " + why : why;
  return false;
}

// The absolute form of dir (an absolute path without "/" at its end) with the directories above
// it resolved: the last component itself, which the rule refuses when it is a link, is kept.
bool Resolved(const std::string& dir, std::string& resolved, std::string& error) {
  const QorSysCalls& sys = QorSys();
  const std::string::size_type slash = dir.find_last_of('/');
  const std::string last = dir.substr(slash + 1);
  const std::string above = slash == 0 ? "/" : dir.substr(0, slash);
  const bool whole = last == "." || last == "..";  // no link, and no name of its own
  char buffer[PATH_MAX];
  if (sys.RealPath((whole ? dir : above).c_str(), buffer) == nullptr) {
    error = "cannot use " + dir + ": " + std::strerror(errno);
    return false;
  }
  const std::string base = buffer;
  resolved = whole ? base : (base == "/" ? "" : base) + "/" + last;
  return true;
}

}  // namespace

bool TarvoEnsureOwnDirectory(const std::string& dir, VelTarvoDirectoryHandle& opened,
                             std::string& error) {
  if (dir.empty() || dir[0] != '/') {
    error = "no usable directory (set HOME or name one explicitly)";
    return false;
  }
  // A default lies one level below a directory of the agent's own (~/.tarvo/run).
  const std::string parent = ParentOf(dir);
  VelTarvoDirectoryHandle parentOpened;
  if (!parent.empty() && QorSys().Access(dir.c_str(), F_OK) != 0 &&
      QorSys().Access(parent.c_str(), F_OK) != 0 && !MakeOwn(parent, parentOpened, error)) {
    return false;
  }
  return MakeOwn(dir, opened, error);
}

bool TarvoEnsureNamedOwnDirectory(std::string& dir, VelTarvoDirectoryHandle& opened,
                                  std::string& error) {
  if (dir.empty()) {
    error = "an empty directory name";
    return false;
  }
  const QorSysCalls& sys = QorSys();
  std::string absolute = dir;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (sys.GetCwd(cwd, sizeof cwd) == nullptr) {
      error = "cannot use " + dir + ": " + std::strerror(errno);
      return false;
    }
    absolute = std::string(cwd) + "/" + absolute;
  }
  // "dir/" names the same directory; the message names it without the "/".
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  std::string resolved;
  VelTarvoDirectoryHandle made;
  if (!MakeOwn(absolute, made, error) || !Resolved(absolute, resolved, error)) return false;
  // Opened by its resolved form, by which the agent's components name it (the same handle when
  // nothing above it is a link): the very one made and checked, or refused.
  if (!MakeOwn(resolved, opened, error)) return false;
  if (!opened.IsSameDirectory(made)) {
    opened = VelTarvoDirectoryHandle();
    error = "refusing " + absolute + ": it was replaced while it was checked";
    return false;
  }
  if (sys.Access(resolved.c_str(), W_OK | X_OK) != 0) {
    error = "cannot use " + absolute + ": " + std::strerror(errno);
    opened = VelTarvoDirectoryHandle();
    return false;
  }
  dir = resolved;
  return true;
}
