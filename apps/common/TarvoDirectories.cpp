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

std::string ParentOf(const std::string& dir) {
  std::string::size_type slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "";
  return dir.substr(0, slash);
}

bool MakeDirectory(const std::string& dir, std::string& error) {
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
  error = "cannot create " + dir + ": " + std::strerror(errno);
  return false;
}

bool CheckPrivate(const std::string& dir, std::string& error) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    error = "cannot use " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    error = "refusing " + dir + ": it is a symbolic link";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "refusing " + dir + ": it is not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    error = "refusing " + dir + ": it belongs to another user";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    error = "refusing " + dir + ": it is open to other users (chmod 700 it)";
    return false;
  }
  return true;
}

// Whether this user may write to dir; its absolute form (links in it resolved) into absolute.
bool WritableAbsolute(const std::string& dir, std::string& absolute, std::string& error) {
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    error = "cannot use " + dir + ": " + std::strerror(errno);
    return false;
  }
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) {
    error = "cannot use " + dir + ": " + std::strerror(errno);
    return false;
  }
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
  return home.empty() ? "" : home + "/.tarvo/tmp";
}

bool TarvoEnsurePrivateDirectory(const std::string& dir, std::string& error) {
  if (dir.empty() || dir[0] != '/') {
    error = "no usable directory (set HOME or name one explicitly)";
    return false;
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error = "cannot use " + dir + ": " + std::strerror(errno);
      return false;
    }
    std::string parent = ParentOf(dir);
    if (!parent.empty() && lstat(parent.c_str(), &st) != 0 && errno == ENOENT &&
        !MakeDirectory(parent, error)) {
      return false;
    }
    if (!MakeDirectory(dir, error)) return false;
  }
  return CheckPrivate(dir, error);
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
    absolute = std::string(cwd) + "/" + absolute;
  }
  // "dir/" would make lstat follow a link at dir.
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  if (!MakeDirectory(absolute, error) || !CheckPrivate(absolute, error)) return false;
  return WritableAbsolute(absolute, dir, error);
}
