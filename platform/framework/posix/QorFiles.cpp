// POSIX body of the file functions: files are created 0600, never through a symbolic link at the
// last component, and every failure leaves its reason as the last error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "QorCheck.h"
#include "QorFiles.h"

namespace {

HRESULT Fail(HRESULT code, const std::string& what, int error) {
  std::string text = what;
  if (error == ELOOP) {
    text += ": is a symbolic link";
  } else if (error != 0) {
    text += std::string(": ") + std::strerror(error);
  }
  QorSetLastError(code, text.c_str());
  return code;
}

}  // namespace

HRESULT QorFOpen(const QorUnicodeString& path, const char* mode, QorFileDescriptor& fd) {
  fd = kQorInvalidFile;
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (mode != nullptr && std::strcmp(mode, "w") == 0) {
    flags |= O_TRUNC;
  } else if (mode != nullptr && std::strcmp(mode, "a") == 0) {
    flags |= O_APPEND;
  } else {
    return Fail(E_INVALIDARG, std::string("unsupported file mode '") + (mode ? mode : "") + "'", 0);
  }
  // A zero byte would silently cut the path short.
  if (path.str().find('\0') != std::string::npos) {
    return Fail(E_INVALIDARG, "file path contains a zero byte", 0);
  }
  int opened;
  do {
    opened = ::open(path.ConvertToChar(), flags, 0600);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return Fail(E_FAIL, "cannot open '" + path.str() + "'", errno);
  fd = opened;
  return S_OK;
}

HRESULT QorFWrite(QorFileDescriptor fd, const void* buffer, std::size_t length,
                  std::size_t& written) {
  written = 0;
  if (fd < 0 || (buffer == nullptr && length > 0)) {
    return Fail(E_INVALIDARG, "write to an invalid file or from a null buffer", 0);
  }
  const char* next = static_cast<const char*>(buffer);
  while (written < length) {
    ssize_t n = ::write(fd, next + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(E_FAIL, "cannot write file", errno);
    if (n == 0) return Fail(E_FAIL, "cannot write file: nothing was written", 0);
    written += static_cast<std::size_t>(n);
  }
  return S_OK;
}

HRESULT QorFClose(QorFileDescriptor fd) {
  if (fd < 0) return Fail(E_INVALIDARG, "close of an invalid file", 0);
  // Not retried on EINTR: on Linux the descriptor is released either way.
  if (::close(fd) != 0 && errno != EINTR) return Fail(E_FAIL, "cannot close file", errno);
  return S_OK;
}
