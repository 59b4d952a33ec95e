// veltarvo_fs::AppendFile: what does not ask the system (its moves); the rest is the leaf's
// (posix/VelTarvoFileSystem.cpp, win32/VelTarvoFileSystem.cpp).
#include <utility>

#include "src/VelTarvoFileSystem.h"

namespace veltarvo_fs {

AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace veltarvo_fs
