// File checks for the tests, and a working directory changed for a while.
// Thread-safety: FileExists from any thread; the working directory belongs to the whole process,
// so a ScopedWorkingDirectory only on a test's thread while no other thread uses relative paths.
#pragma once

#include <string>

namespace test_support {

// Whether anything is at path, a symbolic link (even a dangling one) included.
bool FileExists(const std::string& path);

// Makes dir the working directory until Restore or the end of the object, which bring back the
// one before (also when a test stops half-way).
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& dir);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;
  // Whether dir became the working directory.
  bool ok() const { return changed_; }
  // Brings back the previous working directory; false when that fails or nothing was changed.
  bool Restore();

 private:
  std::string saved_;
  bool changed_ = false;
};

}  // namespace test_support
