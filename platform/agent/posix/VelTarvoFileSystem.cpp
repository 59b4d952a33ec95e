// POSIX bodies of the agent components' file-system calls (see src/VelTarvoFileSystem.h), through
// the system-call table.
#include "../src/VelTarvoFileSystem.h"
#include "posix/VelTarvoFileSystemAt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "QorCheck.h"
#include "posix/VelTarvoSysCalls.h"

namespace veltarvo_fs {
namespace {

HRESULT Fail(const std::string& what, int error) {
  return QorFail(E_FAIL, what + ": " + std::strerror(error));
}

// Removes everything inside the directory open as dirFd (which it takes over), then nothing
// else: the caller removes the directory itself. Every entry is looked at with fstatat without
// following links; sub-directories are opened relative to their parent with O_NOFOLLOW, so a link
// swapped in meanwhile makes the open fail instead of leading out of the tree. The walk goes on
// after a failure; firstError keeps the reason of the first.
bool RemoveContents(int dirFd, int depth, int& firstError) {
  const QorSysCalls& sys = QorSys();
  // Returns false so that a failing step can be written as ok = failed(errno). Only the first
  // error is stored, so a later one, such as a parent that is not empty because a child stayed,
  // does not hide the cause.
  const auto failed = [&firstError](int error) {
    if (firstError == 0) firstError = error;
    return false;
  };
  // The tree's top directory has depth 0, so 257 nested levels are walked and the next one is
  // refused. Each level keeps a descriptor and a stack frame until its children are done, and this
  // bounds both. dirFd is already owned here, hence the close before leaving.
  if (depth > 256) {
    sys.Close(dirFd);
    return failed(ELOOP);
  }
  DIR* dir = sys.FdOpenDir(dirFd);
  // fdopendir takes the descriptor over only when it succeeds, so it is closed here; errno is
  // saved first because the close may change it.
  if (dir == nullptr) {
    const int error = errno;
    sys.Close(dirFd);
    return failed(error);
  }
  // The listing owns dirFd now; entries are named relative to it until it is closed.
  bool ok = true;
  while (true) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // a value left by an earlier step must be cleared before each call.
    errno = 0;
    struct dirent* entry = sys.ReadDir(dir);
    if (entry == nullptr) {
      if (errno != 0) ok = failed(errno);
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info;
    if (sys.FStatAt(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since it was listed is gone as wanted, so ENOENT is no failure here
      // or at the unlink calls below.
      if (errno != ENOENT) ok = failed(errno);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      int child = sys.OpenAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
      if (child < 0) {
        ok = failed(errno);
        continue;
      }
      // The call closes child whether it succeeds or not. If something stayed inside, the
      // directory cannot be removed, so that step is skipped.
      if (!RemoveContents(child, depth + 1, firstError)) {
        ok = false;
        continue;
      }
      if (sys.UnlinkAt(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        ok = failed(errno);
      }
    } else if (sys.UnlinkAt(dirFd, name, 0) != 0 && errno != ENOENT) {
      ok = failed(errno);
    }
  }
  // Closes dirFd as well; closing it again could hit a descriptor another thread has been given
  // since.
  sys.CloseDir(dir);
  return ok;
}

// Calls onLine for each line of the file at path (without its line feed), reading it in blocks;
// a file that cannot be opened gives no line.
template <typename OnLine>
void ForEachLine(const std::string& path, OnLine onLine) {
  const QorSysCalls& sys = QorSys();
  QorFd fd(sys.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd.IsValid()) return;
  char block[65536];
  std::string line;
  while (true) {
    const ssize_t n = sys.Read(fd.Get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (const char* at = block; at < block + n;) {
      const char* end = static_cast<const char*>(std::memchr(at, '\n', block + n - at));
      if (end == nullptr) {
        // The line goes on in the next block: "ab" at the end of one block and "c\n" at the start
        // of the next are handed out as one line "abc".
        line.append(at, static_cast<std::size_t>(block + n - at));
        break;
      }
      line.append(at, static_cast<std::size_t>(end - at));
      onLine(line);
      line.clear();
      at = end + 1;
    }
  }
  // A last line without a line feed still counts; an empty rest does not.
  if (!line.empty()) onLine(line);
}

}  // namespace

// lstat looks at the link itself, so a link whose target is missing exists.
bool Exists(const std::string& path) {
  struct stat info;
  return !path.empty() && QorSys().LStat(path.c_str(), &info) == 0;
}

// Unlike Exists this follows links: a link to a directory counts as one.
bool IsDirectory(const std::string& path) {
  struct stat info;
  return !path.empty() && QorSys().Stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

PathFacts Inspect(const std::string& path) {
  const QorSysCalls& sys = QorSys();
  PathFacts facts;
  // With a trailing slash lstat would follow a link and describe its target. "dir//" becomes
  // "dir", while "/" stays as it is.
  std::string own = path;
  while (own.size() > 1 && own.back() == '/') own.pop_back();
  struct stat info;
  if (own.empty() || sys.LStat(own.c_str(), &info) != 0) return facts;
  facts.exists = true;
  facts.isLink = S_ISLNK(info.st_mode);
  facts.isDirectory = S_ISDIR(info.st_mode);
  facts.isRegular = S_ISREG(info.st_mode);
  facts.ownedByUs = info.st_uid == sys.GetEUid();
  // Drops the file type and keeps the permission, set-id and sticky bits: 040700 becomes 0700.
  facts.mode = static_cast<unsigned int>(info.st_mode & 07777);
  facts.device = static_cast<std::uint64_t>(info.st_dev);
  facts.inode = static_cast<std::uint64_t>(info.st_ino);
  return facts;
}

HRESULT MakeDirectory(const std::string& path) {
  if (path.empty()) return QorFail(E_INVALIDARG, "an empty directory path");
  if (QorSys().MkDir(path.c_str(), 0700) == 0) return S_OK;
  // Saved before IsDirectory, whose own system call may overwrite errno. A directory that is
  // already there counts as success and keeps the mode it has.
  const int error = errno;
  if (error == EEXIST && IsDirectory(path)) return S_OK;
  return Fail("cannot create the directory " + path, error);
}

HRESULT RemoveTree(const std::string& path) {
  const QorSysCalls& sys = QorSys();
  if (path.empty()) return QorFail(E_INVALIDARG, "an empty directory path");
  const std::string what = "cannot remove " + path;
  struct stat info;
  if (sys.LStat(path.c_str(), &info) != 0) return Fail(what, errno);
  // A link to a directory is not its directory.
  if (!S_ISDIR(info.st_mode)) return QorFail(E_FAIL, what + ": not a directory");
  int dirFd = sys.Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (dirFd < 0) return Fail(what, errno);
  int firstError = 0;
  bool ok = RemoveContents(dirFd, 0, firstError);
  // Tried even after a failed walk. Its own error is reported only when the walk met none,
  // otherwise "not empty" would replace the real reason.
  if (sys.RmDir(path.c_str()) != 0) {
    if (firstError == 0) firstError = errno;
    ok = false;
  }
  return ok ? S_OK : Fail(what, firstError);
}

// Nothing at name gives S_FALSE here, whereas RemoveTree reports a missing path as a failure.
HRESULT RemoveTreeAt(int dirFd, const std::string& name, const std::string& shown) {
  const QorSysCalls& sys = QorSys();
  const std::string what = "cannot remove " + shown;
  struct stat info;
  if (sys.FStatAt(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? S_FALSE : Fail(what, errno);
  }
  if (!S_ISDIR(info.st_mode)) return QorFail(E_FAIL, what + ": not a directory");
  const int child =
      sys.OpenAt(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (child < 0) return Fail(what, errno);
  int firstError = 0;
  bool ok = RemoveContents(child, 0, firstError);
  if (sys.UnlinkAt(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
    if (firstError == 0) firstError = errno;
    ok = false;
  }
  return ok ? S_OK : Fail(what, firstError);
}

// S_FALSE means there was nothing to remove, S_OK that the name is gone. A symbolic link is
// removed itself, even when it leads to a directory.
HRESULT RemoveFile(const std::string& path) {
  const QorSysCalls& sys = QorSys();
  if (path.empty()) return S_FALSE;
  struct stat info;
  if (sys.LStat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? S_FALSE : Fail("cannot remove " + path, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    return QorFail(E_INVALIDARG, "cannot remove " + path + ": a directory");
  }
  // ENOENT here means that someone else removed the file after the lstat above, which is the
  // result wanted.
  if (sys.Unlink(path.c_str()) == 0 || errno == ENOENT) return S_OK;
  return Fail("cannot remove " + path, errno);
}

unsigned long ProcessId() {
  return static_cast<unsigned long>(QorSys().GetPid());
}

// A file already at to is replaced in one step. Both paths must lie on the same file system, else
// rename fails.
HRESULT Rename(const std::string& from, const std::string& to) {
  if (QorSys().Rename(from.c_str(), to.c_str()) == 0) return S_OK;
  return Fail("cannot rename " + from + " to " + to, errno);
}

// Collects one entry per matching line, so a name mapped by several processes, or several times by
// one, is repeated. An empty list can also mean that /proc could not be listed; a process whose
// maps file cannot be opened adds nothing.
std::vector<std::string> MappedSharedMemoryNames() {
  static constexpr char kPrefix[] = "/dev/shm/";
  const QorSysCalls& sys = QorSys();
  std::vector<std::string> names;
  const int procFd = sys.Open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (procFd < 0) return names;
  DIR* proc = sys.FdOpenDir(procFd);
  if (proc == nullptr) {
    sys.Close(procFd);
    return names;
  }
  while (struct dirent* entry = sys.ReadDir(proc)) {
    const char* pid = entry->d_name;
    // Process directories in /proc are named by their number; the other entries are skipped.
    if (*pid < '0' || *pid > '9') continue;
    ForEachLine(std::string("/proc/") + pid + "/maps", [&names](const std::string& line) {
      const std::size_t at = line.find(kPrefix);
      if (at == std::string::npos) return;
      // sizeof counts the closing zero, so it is 10 for the 9 characters of the prefix, and 10 - 2
      // = 8 lands on the last slash: "/dev/shm/abc" gives "/abc".
      std::string name = line.substr(at + sizeof kPrefix - 2);  // keeps the "/" before the name
      while (!name.empty() && name.back() == '\r') name.pop_back();
      names.push_back(std::move(name));
    });
  }
  sys.CloseDir(proc);
  return names;
}

HRESULT AppendFile::Open(const std::string& path, bool truncate) {
  const QorSysCalls& sys = QorSys();
  // The file held before is closed first, so a failed Open leaves the object closed, not on its
  // old file.
  Close();
  // O_NONBLOCK keeps the open from hanging on a FIFO without a reader; O_NOFOLLOW refuses a link
  // as the last part of the path.
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (truncate) flags |= O_TRUNC;
  QorFd fd(sys.Open(path.c_str(), flags, 0600));
  if (!fd.IsValid()) return QorFail(E_FAIL, std::strerror(errno));
  struct stat info;
  if (sys.FStat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return QorFail(E_FAIL, "not a regular file");
  }
  int status = sys.Fcntl(fd.Get(), F_GETFL, 0);
  // The flag was needed for the open alone; Write expects ordinary blocking writes.
  if (status >= 0) sys.Fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK);
  size_ = static_cast<std::uint64_t>(info.st_size);
  // Ownership passes to the object only after the checks; until then each early return closes the
  // descriptor through fd.
  fd_ = fd.Release();
  return S_OK;
}

void AppendFile::Close() {
  // The local object closes the old descriptor when it goes out of scope; with -1 nothing happens,
  // so Close may be repeated.
  QorFd closed(std::exchange(fd_, -1));
  size_ = 0;
}

HRESULT AppendFile::Write(const char* data, std::size_t size) {
  if (fd_ < 0) return QorFail(E_FAIL, "the file is not open");
  const QorSysCalls& sys = QorSys();
  std::size_t done = 0;
  // A write may take only part: if 4 of 10 bytes go out, the next call starts at data + 4 with 6
  // left. size_ grows with each part, so it also counts what was written before a failure.
  while (done < size) {
    ssize_t n = sys.Write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("cannot write the file", errno);
    if (n == 0) return QorFail(E_FAIL, "cannot write the file: nothing was written");
    done += static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  return S_OK;
}

}  // namespace veltarvo_fs
