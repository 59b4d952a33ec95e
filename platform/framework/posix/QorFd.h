// QorFd: owns one file descriptor and closes it (through QorSys) when destroyed; the one owner of a
// descriptor in the operating-system leaves of the framework and the agent components.
// Move-only. Objects that several threads may use hold it inside a shared object, so the number
// is closed, and can be reused, only when the last user has let go.
// Thread-safety: like an int: one object is not guarded.
#pragma once

#include <utility>

class QorFd {
 public:
  QorFd() = default;
  explicit QorFd(int fd) : fd_(fd) {}
  ~QorFd() { Reset(); }
  QorFd(QorFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  QorFd& operator=(QorFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  QorFd(const QorFd&) = delete;
  QorFd& operator=(const QorFd&) = delete;

  int Get() const { return fd_; }
  bool IsValid() const { return fd_ >= 0; }
  // Closes the descriptor held, if any, and takes fd.
  void Reset(int fd = -1);
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};
