// Port-file writing (atomic replace) and reading, through QorSys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "QorCheck.h"
#include "QorFiles.h"
#include "posix/VelTarvoDirectoryLeaf.h"
#include "posix/VelTarvoSysCalls.h"
#include "src/VelTarvoPortFile.h"

namespace {

constexpr int kTemporaryNameAttempts = 16;
constexpr std::size_t kMaxPortFileBytes = 64;

// Gives a name such as ".port.1234.0.987.tmp". The process id separates processes and the counter
// the calls within one; the random number helps against names left over from an earlier process
// with the same id.
std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return "." + name + "." + std::to_string(QorSys().GetPid()) + "." +
         std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + "." +
         std::to_string(random()) + ".tmp";
}

HRESULT Fail(const std::string& what, const std::string& path, int error) {
  std::string text = what + " " + path + ": " + std::strerror(error);
  QorSetLastError(E_FAIL, text.c_str());
  return E_FAIL;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = QorSys().Write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, yet the caller builds its message from errno, so one
      // is supplied.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Writes a temporary file in the same directory and renames it over name, so a reader finds the
// old content or the new, never a part. The name is checked first because a slash or ".." would
// lead out of the directory.
HRESULT VelTarvoWritePortFile(const VelTarvoDirectoryHandle& dir, const std::string& name,
                              int port) {
  const QorSysCalls& sys = QorSys();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    QorSetLastError(E_INVALIDARG, "port file name must be a single path component");
    return E_INVALIDARG;
  }
  const int dirFd = VelTarvoDirectoryLeaf::Fd(dir);
  if (dirFd < 0) {
    QorSetLastError(E_INVALIDARG, "no port-file directory is open");
    return E_INVALIDARG;
  }
  const std::string target = dir.PathOf(name).str();
  std::string temporaryName;
  QorFd fd;
  // O_EXCL makes the open fail if the name is taken, so no existing file is written to. Only that
  // case is retried, with a new name; other errors end the call at once.
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !fd.IsValid(); ++attempt) {
    temporaryName = TemporaryName(name);
    fd.Reset(sys.OpenAt(dirFd, temporaryName.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.IsValid() && errno != EEXIST) {
      return Fail("cannot create", dir.PathOf(temporaryName).str(), errno);
    }
  }
  const std::string temporary = dir.PathOf(temporaryName).str();
  // The loop ends without a descriptor only when every attempt met a taken name, hence the fixed
  // EEXIST.
  if (!fd.IsValid()) return Fail("cannot create", temporary, EEXIST);

  const char* step = nullptr;
  const std::string* where = &temporary;
  // The chain stops at the first step that fails, with errno still from it. Flushing comes before
  // the rename, or a crash could leave the final name on a file whose content never reached the
  // disk. Release gives the descriptor up before Close, so it is not closed a second time, even if
  // Close reports an error.
  if (!WriteAll(fd.Get(), VelTarvoFormatPortText(port))) {
    step = "cannot write";
  } else if (sys.FSync(fd.Get()) != 0) {
    step = "cannot flush";
  } else if (sys.Close(fd.Release()) != 0) {
    step = "cannot close";
  } else if (sys.RenameAt(dirFd, temporaryName.c_str(), dirFd, name.c_str()) != 0) {
    step = "cannot rename into";
    where = &target;
  }
  if (step != nullptr) {
    // Saved before the clean-up calls, which may change errno. Only the temporary file is removed;
    // an earlier port file stays in place.
    int error = errno;
    fd.Reset();
    sys.UnlinkAt(dirFd, temporaryName.c_str(), 0);
    return Fail(step, *where, error);
  }
  // Make the rename itself durable; the file is in place whatever this gives.
  sys.FSync(dirFd);
  return S_OK;
}

HRESULT VelTarvoReadPortFile(const std::string& path, int& port) {
  const QorSysCalls& sys = QorSys();
  // O_NONBLOCK: a FIFO at the path must not hold the reader until a writer comes; it is refused
  // just below, like anything else that is not a regular file.
  QorFd fd(sys.Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
  if (!fd.IsValid()) return Fail("cannot open port file", path, errno);
  struct stat info;
  if (sys.FStat(fd.Get(), &info) != 0) return Fail("cannot inspect port file", path, errno);
  // No system call failed here, so errno would say nothing about the reason and EINVAL is passed
  // instead.
  if (!S_ISREG(info.st_mode)) return Fail("not a regular file:", path, EINVAL);
  std::string text;
  char chunk[kMaxPortFileBytes];
  for (;;) {
    ssize_t n = sys.Read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("cannot read port file", path, errno);
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    // Bounds what is read from a large file: at most 64 bytes are held when another chunk of up to
    // 64 is added, so the text never passes 128. At exactly 64 the loop reads on to see whether
    // the file ends there.
    if (text.size() > kMaxPortFileBytes) break;
  }
  if (!VelTarvoParsePortText(text, port)) {
    std::string reason = "not a port number in " + path;
    QorSetLastError(E_FAIL, reason.c_str());
    return E_FAIL;
  }
  return S_OK;
}
