/*
 * Supplies the default directories and prepares the ones the agent is to use. A default directory
 * must already be absolute, while a named one may be relative and comes back absolute with its
 * links resolved. For named directories there are two levels: usable, which accepts a link to a
 * directory, and private, which checks the name itself before any link is resolved.
 */
#include "TarvoDirectories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "posix/Files.h"
#include "tarvo/connect/Agent.h"

namespace {

using tarvo::connect::detail::CheckPrivateDirectory;
using tarvo::connect::detail::MakeDirectory;

// Whether this user may write to dir; its absolute form (links in it resolved) into absolute.
bool WritableAbsolute(const std::string& dir, std::string& absolute, std::string& error) {
  // Creating a file in a directory takes search permission as well as write permission.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    error = "cannot use " + dir + ": " + std::strerror(errno);
    return false;
  }
  const std::string resolved = tarvo::connect::detail::RealPath(dir);
  if (resolved.empty()) {
    error = "cannot use " + dir + ": " + std::strerror(errno);
    return false;
  }
  // dir and absolute may be the same string, as in TarvoEnsureUsableDirectory, so the result is
  // built in a local first.
  absolute = resolved;
  return true;
}

}  // namespace

// The defaults are the connector kit's, so that the agent and its connectors always agree.
std::string TarvoDefaultPortFileDir() {
  return tarvo::connect::DefaultPortFileDir();
}

std::string TarvoDefaultTempDir() {
  std::string home = tarvo::connect::detail::HomeDirectory();
  // Without a home the result is empty, which TarvoEnsurePrivateDirectory refuses.
  return home.empty() ? "" : home + "/.tarvo/tmp";
}

bool TarvoEnsurePrivateDirectory(const std::string& dir, std::string& error) {
  if (dir.empty() || dir[0] != '/') {
    error = "no usable directory (set HOME or name one explicitly)";
    return false;
  }
  return tarvo::connect::detail::MakePrivateDirectory(dir, error);
}

bool TarvoEnsureUsableDirectory(std::string& dir, std::string& error) {
  if (dir.empty()) {
    error = "an empty directory name";
    return false;
  }
  if (!MakeDirectory(dir, error)) return false;
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "cannot use " + dir + ": it is not a directory";
    return false;
  }
  return WritableAbsolute(dir, dir, error);
}

bool TarvoEnsureNamedPrivateDirectory(std::string& dir, std::string& error) {
  if (dir.empty()) {
    error = "an empty directory name";
    return false;
  }
  std::string absolute = dir;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      error = "cannot use " + dir + ": " + std::strerror(errno);
      return false;
    }
    // Under /srv, "run/" becomes "/srv/run/" here and "/srv/run" after the loop below; a lone "/"
    // stays.
    absolute = std::string(cwd) + "/" + absolute;
  }
  // "dir/" would make lstat follow a link at dir.
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  // The privacy check must precede WritableAbsolute, which resolves links and would hide that dir
  // was one.
  if (!MakeDirectory(absolute, error) || !CheckPrivateDirectory(absolute, error)) return false;
  return WritableAbsolute(absolute, dir, error);
}
