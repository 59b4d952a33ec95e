// POSIX body of VelTarvoDirectoryHandle: the directory is a descriptor opened with O_DIRECTORY |
// O_NOFOLLOW and checked with fstat; every file operation is an *at call relative to it, through
// the system-call table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "QorCheck.h"
#include "posix/VelTarvoDirectoryLeaf.h"
#include "posix/VelTarvoFileSystemAt.h"
#include "posix/VelTarvoSysCalls.h"

namespace {

// Reading or entering exposes nothing the agent keeps there; writing would let another user
// replace a file the agent reads, or one it deletes.
constexpr mode_t kWriteByGroupOrOthers = 022;

HRESULT Refuse(const char* why) {
  return QorFail(E_ACCESSDENIED, why);
}

HRESULT Fail(HRESULT code, const std::string& what, int error) {
  return QorFail(code, what + ": " + std::strerror(error));
}

// Why the directory open as fd may not be used; S_OK when it may.
HRESULT CheckOpened(int fd, VelTarvoDirectoryHandle::Kind kind, bool underCheckedParent,
                    const std::string& shown) {
  const QorSysCalls& sys = QorSys();
  const uid_t us = sys.GetEUid();
  struct stat info {};
  if (sys.FStat(fd, &info) != 0) return Fail(E_FAIL, "cannot inspect " + shown, errno);
  if (info.st_uid != us) return Refuse("it belongs to another user");
  if ((info.st_mode & kWriteByGroupOrOthers) != 0) {
    return Refuse("the group or others may write to it");
  }
  if (kind != VelTarvoDirectoryHandle::Kind::kOwn || underCheckedParent) return S_OK;
  // The parent of the directory that was opened (not of the path, which may lead elsewhere by
  // now). Whoever may write there may rename the directory away and put his own in its place:
  // its owner always may (he can give himself the right), the group or others may unless the
  // sticky bit keeps them to their own entries.
  struct stat parent {};
  if (sys.FStatAt(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(E_FAIL, "cannot inspect the parent directory of " + shown, errno);
  }
  if (parent.st_uid != us && parent.st_uid != 0) {
    return Refuse("its parent directory belongs to another user");
  }
  if ((parent.st_mode & kWriteByGroupOrOthers) != 0 && (parent.st_mode & S_ISVTX) == 0) {
    return Refuse("the group or others may write to its parent directory");
  }
  return S_OK;
}

// A single name of a file in the directory.
bool IsSingleName(const QorUnicodeString& name) {
  const std::string& text = name.str();
  return !text.empty() && text != "." && text != ".." &&
         text.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

HRESULT NotUsable(const VelTarvoDirectoryHandle& directory, const QorUnicodeString& name) {
  if (!directory.IsOpen()) return QorFail(E_INVALIDARG, "no directory is open");
  return QorFail(E_INVALIDARG, "not a single file name: " + name.str());
}

}  // namespace

HRESULT VelTarvoDirectoryHandle::OpenChecked(const Opened* parent, const QorUnicodeString& path,
                                             Kind kind, bool make,
                                             std::shared_ptr<const Opened>& out) {
  const QorSysCalls& sys = QorSys();
  out.reset();
  std::string own = path.str();
  if (own.empty() || own.find('\0') != std::string::npos) {
    return QorFail(E_INVALIDARG, "an empty directory path, or one holding a zero byte");
  }
  // "dir/" would see through a link at dir.
  while (own.size() > 1 && own.back() == '/') own.pop_back();
  const int base = parent != nullptr ? parent->fd.Get() : AT_FDCWD;
  if (make && sys.MkDirAt(base, own.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(errno == ENOENT ? VEL_E_NO_DIRECTORY : E_FAIL,
                "cannot create the directory " + path.str(), errno);
  }
  QorFd fd(sys.OpenAt(base, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!fd.IsValid()) {
    const int error = errno;
    if (error == ENOTDIR || error == ELOOP) {
      // O_DIRECTORY with O_NOFOLLOW says "not a directory" for a link too.
      struct stat info {};
      if (sys.FStatAt(base, own.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        return Refuse("it is a symbolic link");
      }
      return QorFail(make ? E_ACCESSDENIED : VEL_E_NO_DIRECTORY, "it is not a directory");
    }
    if (error == ENOENT) return QorFail(VEL_E_NO_DIRECTORY, "it does not exist");
    return Fail(E_FAIL, "cannot open " + path.str(), error);
  }
  const HRESULT checked = CheckOpened(fd.Get(), kind, parent != nullptr, path.str());
  if (FAILED(checked)) return checked;
  auto opened = std::make_shared<Opened>();
  opened->fd = std::move(fd);
  out = std::move(opened);
  return S_OK;
}

bool VelTarvoDirectoryHandle::StillLinked(const Opened& opened) {
  struct stat info {};
  return QorSys().FStat(opened.fd.Get(), &info) == 0 && info.st_nlink > 0;
}

bool VelTarvoDirectoryHandle::IsSameDirectory(const VelTarvoDirectoryHandle& other) const {
  if (!IsOpen() || !other.IsOpen()) return false;
  const QorSysCalls& sys = QorSys();
  struct stat mine {};
  struct stat theirs {};
  return sys.FStat(opened_->fd.Get(), &mine) == 0 &&
         sys.FStat(other.opened_->fd.Get(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

HRESULT VelTarvoDirectoryHandle::ReadFile(const QorUnicodeString& name, std::size_t maxBytes,
                                          std::string& content) const {
  content.clear();
  if (!IsOpen() || !IsSingleName(name)) return NotUsable(*this, name);
  return QorReadFileAt(opened_->fd.Get(), name.str(), maxBytes, content, QorLinkAtPath::kRefuse);
}

HRESULT VelTarvoDirectoryHandle::ReplaceFile(const QorUnicodeString& name, std::string_view content,
                                             Durability durability) const {
  if (!IsOpen() || !IsSingleName(name)) return NotUsable(*this, name);
  return QorReplaceFileAt(opened_->fd.Get(), name.str(), content, PathOf(name).str(),
                          durability == Durability::kOnDisk);
}

HRESULT VelTarvoDirectoryHandle::OpenFile(const QorUnicodeString& name, const char* mode,
                                          QorFileDescriptor& fd) const {
  fd = kQorInvalidFile;
  if (!IsOpen() || !IsSingleName(name)) return NotUsable(*this, name);
  return QorFOpenAt(opened_->fd.Get(), name.str(), mode, PathOf(name).str(), fd);
}

HRESULT VelTarvoDirectoryHandle::RemoveFile(const QorUnicodeString& name) const {
  if (!IsOpen() || !IsSingleName(name)) return NotUsable(*this, name);
  const QorSysCalls& sys = QorSys();
  const int fd = opened_->fd.Get();
  struct stat info {};
  if (sys.FStatAt(fd, name.str().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? S_FALSE : Fail(E_FAIL, "cannot remove " + PathOf(name).str(), errno);
  }
  if (S_ISDIR(info.st_mode)) {
    return QorFail(E_INVALIDARG, "cannot remove " + PathOf(name).str() + ": a directory");
  }
  if (sys.UnlinkAt(fd, name.str().c_str(), 0) == 0 || errno == ENOENT) return S_OK;
  return Fail(E_FAIL, "cannot remove " + PathOf(name).str(), errno);
}

QorUnicodeString VelTarvoDirectoryHandle::FileStamp(const QorUnicodeString& name) const {
  if (!IsOpen() || !IsSingleName(name)) return QorUnicodeString();
  const QorSysCalls& sys = QorSys();
  struct stat info {};
  if (sys.FStatAt(opened_->fd.Get(), name.str().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode) || info.st_uid != sys.GetEUid()) {
    return QorUnicodeString();
  }
  return QorUnicodeString(std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                          std::to_string(static_cast<unsigned long long>(info.st_ino)));
}

HRESULT VelTarvoDirectoryHandle::RemoveFileIfStamped(const QorUnicodeString& name,
                                                     const QorUnicodeString& stamp) const {
  if (stamp.IsEmpty() || FileStamp(name) != stamp) return S_FALSE;
  if (QorSys().UnlinkAt(opened_->fd.Get(), name.str().c_str(), 0) == 0 || errno == ENOENT) {
    return S_OK;
  }
  return Fail(E_FAIL, "cannot remove " + PathOf(name).str(), errno);
}

HRESULT VelTarvoDirectoryHandle::RemoveTree(const QorUnicodeString& name) const {
  if (!IsOpen() || !IsSingleName(name)) return NotUsable(*this, name);
  return veltarvo_fs::RemoveTreeAt(opened_->fd.Get(), name.str(), PathOf(name).str());
}
