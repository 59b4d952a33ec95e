// POSIX body of VelTarvoDirectoryLock: flock on "vutengine.lock", opened relative to the open
// directory's descriptor, through the system-call table.
#include "VelTarvoDirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QorCheck.h"
#include "posix/VelTarvoDirectoryLeaf.h"
#include "posix/VelTarvoSysCalls.h"

struct VelTarvoDirectoryLock::Claimed {
  VelTarvoDirectoryHandle directory;
  QorFd file;
};

namespace {

// A holder that lets go removes the name first: whoever locked the old file meanwhile has locked
// nothing and tries again. More rounds than that mean a crowd of agents starting and stopping.
constexpr int kClaimRounds = 16;

HRESULT Fail(const std::string& what, int error) {
  return QorFail(E_FAIL, what + ": " + std::strerror(error));
}

// The process id at the start of the lock file open as fd; 0 when there is none.
long ReadHolder(int fd) {
  char text[32] = {};
  const ssize_t n = QorSys().Read(fd, text, sizeof text - 1);
  if (n <= 0) return 0;
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 ? pid : 0;
}

// Whether the name in the directory still leads to the file open as fd.
bool StillNamed(int dirFd, int fd) {
  const QorSysCalls& sys = QorSys();
  struct stat open {};
  struct stat named {};
  return sys.FStat(fd, &open) == 0 &&
         sys.FStatAt(dirFd, kVelTarvoDirectoryLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void WriteHolder(int fd) {
  const QorSysCalls& sys = QorSys();
  const std::string text = std::to_string(static_cast<long>(sys.GetPid())) + "\n";
  // For messages only: a lock file without its number is still a claim.
  if (sys.FTruncate(fd, 0) == 0) sys.Write(fd, text.data(), text.size());
}

}  // namespace

VelTarvoDirectoryLock::VelTarvoDirectoryLock() = default;

VelTarvoDirectoryLock::~VelTarvoDirectoryLock() {
  Release();
}

VelTarvoDirectoryLock::VelTarvoDirectoryLock(VelTarvoDirectoryLock&& other) noexcept
    : claimed_(std::move(other.claimed_)), holder_(other.holder_) {}

VelTarvoDirectoryLock& VelTarvoDirectoryLock::operator=(VelTarvoDirectoryLock&& other) noexcept {
  if (this != &other) {
    Release();
    claimed_ = std::move(other.claimed_);
    holder_ = other.holder_;
  }
  return *this;
}

HRESULT VelTarvoDirectoryLock::Claim(const VelTarvoDirectoryHandle& dir) {
  const QorSysCalls& sys = QorSys();
  Release();
  holder_ = 0;
  const int dirFd = VelTarvoDirectoryLeaf::Fd(dir);
  if (dirFd < 0) return QorFail(E_INVALIDARG, "no directory is open to claim");
  const std::string path = dir.Path().str();
  const std::string lockPath = dir.PathOf(kVelTarvoDirectoryLockName).str();
  for (int round = 0; round < kClaimRounds; ++round) {
    QorFd file(sys.OpenAt(dirFd, kVelTarvoDirectoryLockName,
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.IsValid()) return Fail("cannot open " + lockPath, errno);
    struct stat info {};
    if (sys.FStat(file.Get(), &info) != 0) return Fail("cannot use " + lockPath, errno);
    if (!S_ISREG(info.st_mode)) return QorFail(E_FAIL, "cannot use " + lockPath + ": not a file");
    if (sys.Flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return Fail("cannot lock " + lockPath, errno);
      holder_ = ReadHolder(file.Get());
      return QorFail(VEL_E_DIRECTORY_CLAIMED,
                     path + " is claimed by " +
                         (holder_ > 0 ? "process " + std::to_string(holder_) : "another process"));
    }
    if (!StillNamed(dirFd, file.Get())) continue;  // its holder let go meanwhile
    WriteHolder(file.Get());
    claimed_ = std::make_unique<Claimed>();
    claimed_->directory = dir;
    claimed_->file = std::move(file);
    return S_OK;
  }
  return QorFail(E_FAIL, "cannot lock " + lockPath + ": it is replaced again and again");
}

bool VelTarvoDirectoryLock::IsHeld() const {
  return claimed_ != nullptr;
}

const VelTarvoDirectoryHandle& VelTarvoDirectoryLock::Directory() const {
  static const VelTarvoDirectoryHandle kNone;
  return claimed_ ? claimed_->directory : kNone;
}

long VelTarvoDirectoryLock::Holder() const {
  return holder_;
}

void VelTarvoDirectoryLock::Release() {
  if (!claimed_) return;
  QorKeepLastError keep;
  // The name goes while the lock is held, and only while it still is this file.
  const int dirFd = VelTarvoDirectoryLeaf::Fd(claimed_->directory);
  if (StillNamed(dirFd, claimed_->file.Get())) {
    QorSys().UnlinkAt(dirFd, kVelTarvoDirectoryLockName, 0);
  }
  claimed_.reset();  // the file's descriptor closes first: that lets go of the lock
}
