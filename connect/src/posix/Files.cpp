// POSIX body of the connector kit's file-system calls (see Files.h): directories 0700, files 0600.
#include "Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarvo/connect/Errors.h"

namespace tarvo::connect::detail {
namespace {

std::string Why(int error) {
  return std::strerror(error);
}

// Owns one descriptor and closes it on every way out of a scope, exceptions included. A negative
// value means nothing is held. Release gives the descriptor up, for when something else is going
// to close it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// "/a/b" gives "/a". "/a" and a name without a slash give an empty string, meaning there is no
// parent to create.
std::string ParentOf(const std::string& dir) {
  std::string::size_type slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "";
  return dir.substr(0, slash);
}

// Removes what lies at name in the open directory at, descending into real directories only.
// depth bounds the descent (a request directory has no deep trees).
void RemoveEntry(int at, const std::string& name, const std::string& shown, int depth) {
  // Tried as a non-directory first, which removes a symbolic link itself and leaves its target
  // alone. An entry that is already gone counts as removed.
  if (::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT) return;
  // Saved because the openat below overwrites errno.
  const int unlinkError = errno;
  // Linux answers EISDIR for a directory, POSIX names EPERM. EPERM can also mean a file that may
  // not be removed, so the openat below settles which it is.
  if (unlinkError != EISDIR && unlinkError != EPERM) {
    throw Error("cannot remove " + shown + ": " + Why(unlinkError));
  }
  if (depth <= 0) throw Error("cannot remove " + shown + ": the tree is too deep");
  // If the entry has become a symbolic link since the unlink, O_NOFOLLOW with O_DIRECTORY makes
  // the open fail instead of leading out of the tree.
  Fd sub(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.Get() < 0) {
    if (errno == ENOENT) return;
    // Not a directory after all: the unlink's own reason is the one to tell.
    throw Error("cannot remove " + shown + ": " + Why(errno == ENOTDIR ? unlinkError : errno));
  }
  DIR* listing = ::fdopendir(sub.Get());
  if (listing == nullptr) throw Error("cannot list " + shown + ": " + Why(errno));
  sub.Release();  // owned by the listing now
  // The names are collected before anything is removed, since POSIX leaves open what readdir
  // returns for entries removed during the listing.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  // Children are addressed relative to the open directory, not by path, so renaming a parent
  // meanwhile does not redirect the removal. shown serves the messages alone.
  int subFd = ::dirfd(listing);
  for (const std::string& child : names) RemoveEntry(subFd, child, shown + "/" + child, depth - 1);
  ::closedir(listing);
  // Works on an empty directory; an entry added since the listing makes it fail and throw.
  if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    throw Error("cannot remove " + shown + ": " + Why(errno));
  }
}

}  // namespace

bool EnvironmentValue(const char* name, std::string& value) {
  const char* text = std::getenv(name);
  value = text != nullptr ? text : "";
  return text != nullptr;
}

std::string DefaultRunDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/tarvo";
  std::string home = HomeDirectory();
  return home.empty() ? "" : home + "/.tarvo/run";
}

std::string DefaultTemporaryDirectory() {
  std::string home = HomeDirectory();
  return home.empty() ? "" : home + "/.tarvo/tmp";
}

std::string WhyNoRunDirectory() {
  return "XDG_RUNTIME_DIR and HOME are not set";
}

const char* HomeVariable() {
  return "HOME";
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 even when the user has no entry and then sets found to null, so both are
  // tested. pw_dir points into buffer and is copied into the returned string.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "";
}

const char* PathSeparators() {
  return "/";
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

void SplitPath(const std::string& path, std::string& dir, std::string& name) {
  const std::string::size_type slash = path.find_last_of('/');
  dir = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string& path, std::string& error) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    error = Why(errno);
    return "";
  }
  return resolved;
}

bool CanRead(const std::string& path, std::string& error) {
  if (::access(path.c_str(), R_OK) == 0) return true;
  error = Why(errno);
  return false;
}

DirectoryState LookAtDirectory(const std::string& dir, std::string& error) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return DirectoryState::kMissing;
    error = Why(errno);
    return DirectoryState::kError;
  }
  return S_ISDIR(st.st_mode) ? DirectoryState::kDirectory : DirectoryState::kNotDirectory;
}

// error is set for kError alone. text may hold part of the file after kTooLarge or kError, so use
// it just after kOk.
ReadOutcome ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& text,
                          std::string& error) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait before its type could be
  // checked.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return ReadOutcome::kMissing;
    error = Why(errno);
    return ReadOutcome::kError;
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the type belongs to the very file that is read.
  if (::fstat(fd.Get(), &info) != 0) {
    error = Why(errno);
    return ReadOutcome::kError;
  }
  if (!S_ISREG(info.st_mode)) return ReadOutcome::kNotRegular;
  text.clear();
  char chunk[16384];
  for (;;) {
    ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = Why(errno);
      return ReadOutcome::kError;
    }
    if (got == 0) return ReadOutcome::kOk;
    // Counts the bytes actually read, since a file can grow and /proc files report size 0. With
    // maxBytes 10, a file of 10 bytes is accepted and one of 11 is not.
    if (text.size() + static_cast<std::size_t>(got) > maxBytes) return ReadOutcome::kTooLarge;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

bool MakeDirectory(const std::string& dir, std::string& error) {
  // EEXIST is success whatever lies there, even a file or a link, so MakePrivateDirectory and
  // EnsureDirectory check the type afterwards. One level is made, not a whole path.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
  error = "cannot create " + dir + ": " + Why(errno);
  return false;
}

bool CheckOwnDirectory(const std::string& dir, std::string& error) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    error = "cannot use " + dir + ": " + Why(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    error = "refusing " + dir + ": it is a symbolic link";
  } else if (!S_ISDIR(st.st_mode)) {
    error = "refusing " + dir + ": it is not a directory";
  } else if (st.st_uid != ::geteuid()) {
    error = "refusing " + dir + ": it belongs to another user";
  } else if ((st.st_mode & 022) != 0) {
    // Reading or entering exposes nothing; writing would let another user replace a file.
    error = "refusing " + dir + ": the group or others may write to it";
  } else {
    return true;
  }
  return false;
}

bool MakeOwnDirectory(const std::string& dir, std::string& error) {
  if (dir.empty() || dir[0] != '/') {
    error = "no usable directory \"" + dir + "\" (set HOME, or name an absolute one)";
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error = "cannot use " + dir + ": " + Why(errno);
      return false;
    }
    const std::string parent = ParentOf(dir);
    if (!parent.empty() && ::lstat(parent.c_str(), &st) != 0 && errno == ENOENT &&
        !MakeDirectory(parent, error)) {
      return false;
    }
    if (!MakeDirectory(dir, error)) return false;
  }
  return CheckOwnDirectory(dir, error);
}

std::string MakeUniqueDirectory(const std::string& base, const std::string& prefix) {
  std::string pattern = JoinPath(base, prefix + "XXXXXX");
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy.
  // base must already exist.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {  // mkdtemp makes it 0700
    throw Error("cannot create a request directory in " + base + ": " + Why(errno));
  }
  return buffer.data();
}

void WriteFileNoFollow(const std::string& path, const std::string& text) {
  // O_NOFOLLOW covers the last component of path; links in the directories above it are still
  // followed. The 0600 applies on creation, and an existing file keeps its mode.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) throw Error("cannot write " + path + ": " + Why(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short write just continues the loop. A result of 0 sets no errno, so EIO stands in and the
    // loop cannot spin.
    if (n <= 0) throw Error("cannot write " + path + ": " + Why(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write as late as close, so its result is checked. Release
  // comes first so that the destructor does not close the same number again.
  if (::close(fd.Release()) != 0) throw Error("cannot write " + path + ": " + Why(errno));
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // A dangling link counts as existing. False can also mean that lstat failed for another reason,
  // such as a directory that may not be searched.
  return ::lstat(path.c_str(), &st) == 0;
}

void RemoveTree(const std::string& dir) {
  if (dir.empty() || dir == "/") throw Error("refusing to remove \"" + dir + "\"");
  constexpr int kMostDepth = 64;
  // AT_FDCWD resolves a relative dir against the working directory. The limit counts down from 64
  // at dir itself, so a directory 64 levels below it arrives with 0 and makes the removal throw.
  RemoveEntry(AT_FDCWD, dir, dir, kMostDepth);
}

}  // namespace tarvo::connect::detail
