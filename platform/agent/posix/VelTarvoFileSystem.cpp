// POSIX bodies of the agent components' file-system calls (see src/VelTarvoFileSystem.h).
#include "../src/VelTarvoFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace veltarvo_fs {
namespace {

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Removes everything inside the directory open as dirFd (which it takes over), then nothing
// else: the caller removes the directory itself. Every entry is looked at with fstatat without
// following links; sub-directories are opened relative to their parent with O_NOFOLLOW, so a link
// swapped in meanwhile makes the open fail instead of leading out of the tree.
bool RemoveContents(int dirFd, int depth) {
  if (depth > 256) {
    ::close(dirFd);
    errno = ELOOP;
    return false;
  }
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return false;
  }
  bool ok = true;
  while (true) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) ok = false;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info;
    if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ok = false;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !RemoveContents(child, depth + 1)) {
        ok = false;
        continue;
      }
      if (::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
    } else if (::unlinkat(::dirfd(dir), name, 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat info;
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

PathFacts Inspect(const std::string& path) {
  PathFacts facts;
  std::string own = path;
  while (own.size() > 1 && own.back() == '/') own.pop_back();
  struct stat info;
  if (own.empty() || ::lstat(own.c_str(), &info) != 0) return facts;
  facts.exists = true;
  facts.isLink = S_ISLNK(info.st_mode);
  facts.isDirectory = S_ISDIR(info.st_mode);
  facts.isRegular = S_ISREG(info.st_mode);
  facts.ownedByUs = info.st_uid == ::geteuid();
  facts.mode = static_cast<unsigned int>(info.st_mode & 07777);
  facts.device = static_cast<std::uint64_t>(info.st_dev);
  facts.inode = static_cast<std::uint64_t>(info.st_ino);
  return facts;
}

bool Identity(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  device = static_cast<std::uint64_t>(info.st_dev);
  inode = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

HRESULT MakeDirectory(const std::string& path) {
  if (path.empty()) return E_INVALIDARG;
  if (::mkdir(path.c_str(), 0700) == 0) return S_OK;
  return errno == EEXIST && IsDirectory(path) ? S_OK : E_FAIL;
}

HRESULT MakePrivateDirectory(const std::string& path) {
  if (path.empty()) return E_INVALIDARG;
  if (::mkdir(path.c_str(), 0700) == 0) return S_OK;
  if (errno != EEXIST) return E_FAIL;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return E_FAIL;
  if (info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) return E_ACCESSDENIED;
  return S_OK;
}

HRESULT RemoveTree(const std::string& path) {
  if (path.empty()) return E_INVALIDARG;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return E_FAIL;
  if (!S_ISDIR(info.st_mode)) return E_FAIL;  // a link to a directory is not its directory
  int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return E_FAIL;
  bool ok = RemoveContents(dirFd, 0);
  if (::rmdir(path.c_str()) != 0) ok = false;
  return ok ? S_OK : E_FAIL;
}

HRESULT RemoveFile(const std::string& path) {
  if (path.empty()) return S_FALSE;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? S_FALSE : E_FAIL;
  if (S_ISDIR(info.st_mode)) return E_INVALIDARG;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? S_OK : E_FAIL;
}

HRESULT ReadFile(const std::string& path, std::size_t maxBytes, std::string& content) {
  content.clear();
  if (path.empty()) return E_INVALIDARG;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return E_FAIL;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return E_FAIL;
  if (static_cast<unsigned long long>(info.st_size) > maxBytes) return E_FAIL;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return E_FAIL;
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > maxBytes) return E_FAIL;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return S_OK;
}

unsigned long ProcessId() {
  return static_cast<unsigned long>(::getpid());
}

bool Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

HRESULT WriteWholeFile(const std::string& path, const std::string& text) {
  if (path.empty()) return E_INVALIDARG;
  static std::atomic<unsigned> counter{0};
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                                std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return E_FAIL;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::close(fd.release()) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return E_FAIL;
  }
  return S_OK;
}

std::vector<std::string> MappedSharedMemoryNames() {
  static constexpr char kPrefix[] = "/dev/shm/";
  std::vector<std::string> names;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return names;
  while (struct dirent* entry = ::readdir(proc)) {
    const char* pid = entry->d_name;
    if (*pid < '0' || *pid > '9') continue;
    FILE* maps = std::fopen((std::string("/proc/") + pid + "/maps").c_str(), "re");
    if (maps == nullptr) continue;
    char line[4096];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
      const char* at = std::strstr(line, kPrefix);
      if (at == nullptr) continue;
      std::string name(at + sizeof kPrefix - 2);  // keeps the "/" before the name
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      names.push_back(std::move(name));
    }
    std::fclose(maps);
  }
  ::closedir(proc);
  return names;
}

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

bool AppendFile::Open(const std::string& path, bool truncate, std::string& errorText) {
  Close();
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (truncate) flags |= O_TRUNC;
  Fd fd(::open(path.c_str(), flags, 0600));
  if (fd.get() < 0) {
    errorText = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    errorText = "not a regular file";
    return false;
  }
  int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  size_ = static_cast<std::uint64_t>(info.st_size);
  fd_ = fd.release();
  return true;
}

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool AppendFile::Write(const char* data, std::size_t size) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace veltarvo_fs
