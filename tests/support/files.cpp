// File checks for the tests.
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace test_support {

// Looks up a path without following links, and switches the working directory and back, with
// changed_ recording whether there is a switch to undo.
bool FileExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& dir) {
  char saved[PATH_MAX];
  if (::getcwd(saved, sizeof saved) == nullptr) return;
  saved_ = saved;
  changed_ = ::chdir(dir.c_str()) == 0;
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  Restore();
}

bool ScopedWorkingDirectory::Restore() {
  if (!changed_) return false;
  // Cleared before the attempt, so the destructor does nothing after an explicit Restore.
  changed_ = false;
  return ::chdir(saved_.c_str()) == 0;
}

}  // namespace test_support
