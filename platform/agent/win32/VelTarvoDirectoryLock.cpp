// Windows body of VelTarvoDirectoryLock: an exclusive LockFileEx on "vutengine.lock" in the open
// directory, held through the lock file's handle; the system lets go of it when the handle
// closes, however the process ends.
#include "VelTarvoDirectoryLock.h"

#include <cstdlib>
#include <string>

#include "QorCheck.h"
#include "win32/VelTarvoDirectoryLeaf.h"
#include "win32/VelTarvoWin32Files.h"

struct VelTarvoDirectoryLock::Claimed {
  VelTarvoDirectoryHandle directory;
  QorHandle file;
};

namespace {

// A holder that lets go removes the name first: whoever locked the old file meanwhile has locked
// nothing and tries again. More rounds than that mean a crowd of agents starting and stopping.
constexpr int kClaimRounds = 16;

HRESULT Fail(const std::string& what, DWORD error) {
  return QorFail(E_FAIL, what + ": " + qor_win32::ErrorText(error));
}

// The process id at the start of the lock file; 0 when there is none. The bytes under the lock
// cannot be read through another handle, so the holder's number stands beyond the locked byte.
long ReadHolder(HANDLE file) {
  char text[32] = {};
  DWORD got = 0;
  OVERLAPPED at{};
  at.Offset = 1;
  if (!QorWin32().ReadFile(file, text, sizeof text - 1, &got, &at) || got == 0) return 0;
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 ? pid : 0;
}

void WriteHolder(HANDLE file) {
  const QorWin32Calls& w = QorWin32();
  const std::string text = " " + std::to_string(w.GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  OVERLAPPED at{};
  // For messages only: a lock file without its number is still a claim.
  if (w.WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, &at)) {
    w.SetEndOfFile(file);
  }
}

// Whether the name in the directory still leads to the file open as file.
bool StillNamed(const std::string& path, HANDLE file) {
  veltarvo_win32::Facts named;
  DWORD error = 0;
  BY_HANDLE_FILE_INFORMATION info{};
  return veltarvo_win32::FactsOf(path, named, error) &&
         QorWin32().GetFileInformationByHandle(file, &info) &&
         named.volume == info.dwVolumeSerialNumber &&
         named.index ==
             ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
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
  Release();
  holder_ = 0;
  const std::string openedPath = VelTarvoDirectoryLeaf::OpenedPath(dir);
  if (openedPath.empty()) return QorFail(E_INVALIDARG, "no directory is open to claim");
  const std::string path = dir.Path().str();
  const std::string lockPath = openedPath + "\\" + kVelTarvoDirectoryLockName;
  const std::string shown = dir.PathOf(kVelTarvoDirectoryLockName).str();
  std::wstring wide;
  if (!veltarvo_win32::WidePath(lockPath, wide)) return E_INVALIDARG;
  DWORD error = 0;
  const qor_win32::OwnSids* own = qor_win32::OwnSids::Get(error);
  if (own == nullptr) return Fail("cannot tell this user", error);
  const QorWin32Calls& w = QorWin32();
  for (int round = 0; round < kClaimRounds; ++round) {
    qor_win32::OwnerOnlySecurity security;
    if (!security.Make(own->User(), false, error)) return Fail("cannot describe " + shown, error);
    // Opened as itself (a reparse point at the name is refused below), shared with everyone, so
    // that a second agent reaches the lock and is told who holds it.
    QorHandle file(w.CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 security.Attributes(), OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsValid()) return Fail("cannot open " + shown, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!w.GetFileInformationByHandle(file.Get(), &info)) {
      return Fail("cannot use " + shown, GetLastError());
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return QorFail(E_FAIL, "cannot use " + shown + ": not a file");
    }
    // The first byte is the lock (a byte beyond the end may be locked as well).
    OVERLAPPED first{};
    if (!w.LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &first)) {
      error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
        return Fail("cannot lock " + shown, error);
      }
      holder_ = ReadHolder(file.Get());
      return QorFail(VEL_E_DIRECTORY_CLAIMED,
                     path + " is claimed by " +
                         (holder_ > 0 ? "process " + std::to_string(holder_) : "another process"));
    }
    if (!StillNamed(lockPath, file.Get())) continue;  // its holder let go meanwhile
    WriteHolder(file.Get());
    claimed_ = std::make_unique<Claimed>();
    claimed_->directory = dir;
    claimed_->file = std::move(file);
    return S_OK;
  }
  return QorFail(E_FAIL, "cannot lock " + shown + ": it is replaced again and again");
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
  const std::string openedPath = VelTarvoDirectoryLeaf::OpenedPath(claimed_->directory);
  if (!openedPath.empty()) {
    const std::string lockPath = openedPath + "\\" + kVelTarvoDirectoryLockName;
    std::wstring wide;
    if (StillNamed(lockPath, claimed_->file.Get()) && qor_win32::ToUtf16(lockPath, wide)) {
      QorWin32().DeleteFileW(wide.c_str());
    }
  }
  claimed_.reset();  // the file's handle closes: that lets go of the lock
}
