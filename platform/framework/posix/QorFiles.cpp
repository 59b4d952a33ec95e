// POSIX body of the file functions, through the system-call table: files are created 0600, never
// through a symbolic link at the last component, and every failure leaves its reason as the last
// error.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "QorCheck.h"
#include "QorFiles.h"
#include "common/QorTemporaryName.h"
#include "posix/QorFd.h"
#include "posix/QorFilesAt.h"
#include "posix/QorSysCalls.h"

namespace {

constexpr int kTemporaryNameAttempts = 100;

HRESULT Fail(HRESULT code, const std::string& what, int error) {
  std::string text = what;
  if (error == ELOOP) {
    text += ": is a symbolic link";
  } else if (error != 0) {
    text += std::string(": ") + std::strerror(error);
  }
  return QorFail(code, text);
}

// The directory part of path, relative to where path is ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A zero byte would silently cut a path short.
bool HoldsZeroByte(const QorUnicodeString& path) {
  return path.str().find('\0') != std::string::npos;
}

}  // namespace

HRESULT QorFOpen(const QorUnicodeString& path, const char* mode, QorFileDescriptor& fd) {
  fd = kQorInvalidFile;
  if (HoldsZeroByte(path)) return Fail(E_INVALIDARG, "file path contains a zero byte", 0);
  return QorFOpenAt(AT_FDCWD, path.str(), mode, path.str(), fd);
}

HRESULT QorFOpenAt(int dirFd, const std::string& name, const char* mode, const std::string& shown,
                   QorFileDescriptor& fd) {
  fd = kQorInvalidFile;
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (mode != nullptr && std::strcmp(mode, "w") == 0) {
    flags |= O_TRUNC;
  } else if (mode != nullptr && std::strcmp(mode, "a") == 0) {
    flags |= O_APPEND;
  } else {
    return Fail(E_INVALIDARG, std::string("unsupported file mode '") + (mode ? mode : "") + "'", 0);
  }
  const QorSysCalls& sys = QorSys();
  int opened;
  do {
    opened = sys.OpenAt(dirFd, name.c_str(), flags, 0600);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return Fail(E_FAIL, "cannot open '" + shown + "'", errno);
  fd = opened;
  return S_OK;
}

HRESULT QorFWrite(QorFileDescriptor fd, const void* buffer, std::size_t length,
                  std::size_t& written) {
  written = 0;
  if (fd < 0 || (buffer == nullptr && length > 0)) {
    return Fail(E_INVALIDARG, "write to an invalid file or from a null buffer", 0);
  }
  const QorSysCalls& sys = QorSys();
  const char* next = static_cast<const char*>(buffer);
  while (written < length) {
    ssize_t n = sys.Write(fd, next + written, length - written);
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
  if (QorSys().Close(fd) != 0 && errno != EINTR) return Fail(E_FAIL, "cannot close file", errno);
  return S_OK;
}

HRESULT QorReadFile(const QorUnicodeString& path, std::size_t maxBytes, std::string& content,
                    QorLinkAtPath link) {
  content.clear();
  if (path.IsEmpty()) return Fail(E_INVALIDARG, "an empty file path", 0);
  if (HoldsZeroByte(path)) return Fail(E_INVALIDARG, "file path contains a zero byte", 0);
  return QorReadFileAt(AT_FDCWD, path.str(), maxBytes, content, link);
}

HRESULT QorReadFileAt(int dirFd, const std::string& name, std::size_t maxBytes,
                      std::string& content, QorLinkAtPath link) {
  content.clear();
  const QorSysCalls& sys = QorSys();
  // Opened without blocking, so that a FIFO or a device at the path is refused below instead of
  // waited on.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (link == QorLinkAtPath::kRefuse) flags |= O_NOFOLLOW;
  QorFd fd(sys.OpenAt(dirFd, name.c_str(), flags, 0));
  if (!fd.IsValid()) {
    return QorFail(E_FAIL, std::string("cannot open the file: ") + std::strerror(errno));
  }
  struct stat info {};
  if (sys.FStat(fd.Get(), &info) != 0) {
    return QorFail(E_FAIL, std::string("cannot read the file: ") + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return QorFail(E_FAIL, "not a regular file");
  const auto tooLarge = [maxBytes, &content] {
    content.clear();
    return QorFail(QOR_E_FILE_TOO_LARGE,
                   "the file holds more than " + std::to_string(maxBytes) + " bytes");
  };
  if (static_cast<unsigned long long>(info.st_size) > maxBytes) return tooLarge();
  // Straight into the text, asking for a byte more than the file holds: one read normally gives
  // the whole file, and a short one tells that its end has come. A file that grows meanwhile is
  // read on, in steps, until its end or the limit.
  std::size_t size = 0;
  std::size_t room = static_cast<std::size_t>(info.st_size) + 1;
  content.resize(room);
  while (true) {
    const ssize_t got = sys.Read(fd.Get(), &content[size], room - size);
    if (got > 0) {
      size += static_cast<std::size_t>(got);
      if (size > maxBytes) return tooLarge();
      if (size < room) continue;
      // Grown by half (linear in all), never past a byte over the limit, which tells it is passed.
      room = std::min(maxBytes + 1, room + std::max<std::size_t>(64 * 1024, room / 2));
      content.resize(room);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      content.clear();
      return QorFail(E_FAIL, std::string("cannot read the file: ") + std::strerror(error));
    }
  }
  content.resize(size);
  return S_OK;
}

HRESULT QorReplaceFile(const QorUnicodeString& path, std::string_view content) {
  if (path.IsEmpty()) return Fail(E_INVALIDARG, "an empty file path", 0);
  if (HoldsZeroByte(path)) return Fail(E_INVALIDARG, "file path contains a zero byte", 0);
  return QorReplaceFileAt(AT_FDCWD, path.str(), content, path.str(), false);
}

HRESULT QorReplaceFileAt(int dirFd, const std::string& target, std::string_view content,
                         const std::string& shown, bool flush) {
  const QorSysCalls& sys = QorSys();
  std::string temporary;
  int fd = -1;
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0 && error == EEXIST; ++attempt) {
    temporary = qor_files::TemporaryNameBeside(target);
    fd = sys.OpenAt(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    if (fd < 0) error = errno;
  }
  if (fd < 0) {
    return QorFail(QOR_E_FILE_NOT_CREATED,
                   "cannot create a file beside " + shown + ": " + std::strerror(error));
  }
  std::size_t written = 0;
  HRESULT wrote = QorFWrite(fd, content.data(), content.size(), written);
  if (SUCCEEDED(wrote) && flush && sys.FSync(fd) != 0) {
    wrote = Fail(E_FAIL, "cannot flush file", errno);
  }
  const HRESULT closed = QorFClose(fd);
  if (FAILED(wrote) || FAILED(closed)) {
    const std::string reason = QorGetLastErrorText();
    sys.UnlinkAt(dirFd, temporary.c_str(), 0);
    return QorFail(E_FAIL, "cannot write " + shown + ": " + reason);
  }
  if (sys.RenameAt(dirFd, temporary.c_str(), dirFd, target.c_str()) != 0) {
    error = errno;
    sys.UnlinkAt(dirFd, temporary.c_str(), 0);
    return QorFail(E_FAIL, "cannot write " + shown + ": " + std::strerror(error));
  }
  if (flush) {
    // Makes the rename itself durable; the file is in place whatever this gives.
    QorFd directory(
        sys.OpenAt(dirFd, DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (directory.IsValid()) sys.FSync(directory.Get());
  }
  return S_OK;
}
