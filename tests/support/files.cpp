// File checks for the tests.
#include "support/files.h"

#include <sys/stat.h>

namespace test_support {

bool FileExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace test_support
