// POSIX body of TarvoPaths.h.
#include "TarvoPaths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool TarvoIsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

std::string TarvoParentDirectory(const std::string& dir) {
  const std::string::size_type slash = dir.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
}

bool TarvoPathExists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

bool TarvoNothingAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

void TarvoDropEndSeparators(std::string& dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
}

bool TarvoAbsolutePath(const std::string& dir, std::string& absolute, std::string& why) {
  absolute = dir;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      why = std::strerror(errno);
      return false;
    }
    absolute = std::string(cwd) + "/" + absolute;
  }
  TarvoDropEndSeparators(absolute);
  return true;
}

bool TarvoResolveAbove(const std::string& dir, std::string& resolved, std::string& why) {
  const std::string::size_type slash = dir.find_last_of('/');
  const std::string last = dir.substr(slash + 1);
  const std::string above = slash == 0 ? "/" : dir.substr(0, slash);
  const bool whole = last == "." || last == "..";  // no link, and no name of its own
  char buffer[PATH_MAX];
  if (::realpath((whole ? dir : above).c_str(), buffer) == nullptr) {
    why = std::strerror(errno);
    return false;
  }
  const std::string base = buffer;
  resolved = whole ? base : (base == "/" ? "" : base) + "/" + last;
  return true;
}

bool TarvoMayWriteIn(const std::string& dir, std::string& why) {
  if (::access(dir.c_str(), W_OK | X_OK) == 0) return true;
  why = std::strerror(errno);
  return false;
}
