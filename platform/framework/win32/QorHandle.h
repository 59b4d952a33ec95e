// QorHandle: owns one Windows handle and closes it (through QorWin32) when destroyed; the one
// owner of a handle in the framework's Windows leaf. Move-only. Windows leaf; the POSIX build has
// posix/QorFd.h.
// Thread-safety: like a pointer: one object is not guarded.
#pragma once

#include "win32/QorWindows.h"

#include <utility>

class QorHandle {
 public:
  QorHandle() = default;
  explicit QorHandle(HANDLE handle) : handle_(handle) {}
  ~QorHandle() { Reset(); }
  QorHandle(QorHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  QorHandle& operator=(QorHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  QorHandle(const QorHandle&) = delete;
  QorHandle& operator=(const QorHandle&) = delete;

  HANDLE Get() const { return handle_; }
  // Null and INVALID_HANDLE_VALUE are the two ways Win32 says "no handle".
  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Closes the handle held, if any, and takes handle.
  void Reset(HANDLE handle = nullptr);
  // Gives the handle up without closing it.
  HANDLE Release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};
