// VelTarvoFd: owns one file descriptor and closes it (through VelTarvoSys) when destroyed.
// Move-only. Objects that several threads may use hold it inside a shared object, so the number
// is closed, and can be reused, only when the last user has let go.
// Thread-safety: like an int: one object is not guarded.
#pragma once

#include <utility>

class VelTarvoFd {
 public:
  VelTarvoFd() = default;
  explicit VelTarvoFd(int fd) : fd_(fd) {}
  ~VelTarvoFd() { Reset(); }
  VelTarvoFd(VelTarvoFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  VelTarvoFd& operator=(VelTarvoFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  VelTarvoFd(const VelTarvoFd&) = delete;
  VelTarvoFd& operator=(const VelTarvoFd&) = delete;

  int Get() const { return fd_; }
  bool IsValid() const { return fd_ >= 0; }
  // Closes the descriptor held, if any, and takes fd.
  void Reset(int fd = -1);
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};
