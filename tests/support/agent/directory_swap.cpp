/*
 * Exchanges two directories at a chosen moment inside the code under test by replacing five of the
 * system calls that go through the table. The constructor fills one process-wide state and then
 * installs the table; hooks in the replaced calls compare the seam and exchange the paths at most
 * once per object. The destructor takes the table back first and disarms afterwards. State and
 * table are never destroyed, so a call that is still running late finds them in place.
 */
#include "support/agent/directory_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "QorMutex.h"
#include "posix/QorSysCalls.h"

namespace test_support {
namespace {

struct SwapState {
  QorMutex mutex;
  std::string first QOR_GUARDED_BY(mutex);
  std::string second QOR_GUARDED_BY(mutex);
  dev_t device QOR_GUARDED_BY(mutex) = 0;
  ino_t inode QOR_GUARDED_BY(mutex) = 0;
  DirectorySwap::Seam seam QOR_GUARDED_BY(mutex) = DirectorySwap::Seam::kFirstLock;
  bool armed QOR_GUARDED_BY(mutex) = false;
  bool swapped QOR_GUARDED_BY(mutex) = false;
};

SwapState& State() {
  static SwapState* state = new SwapState;
  return *state;
}

void SwapOnceLocked(SwapState& state) QOR_REQUIRES(state.mutex) {
  if (!state.armed) return;
  // Disarmed before the attempt, so a failed exchange is not tried again at a later lock or look;
  // swapped then stays false.
  state.armed = false;
  state.swapped = ExchangePaths(state.first, state.second);
}

// Runs before the real Flock, so the lock is taken with the names already exchanged.
void AtLock() {
  SwapState& state = State();
  QorMutexLock lock(state.mutex);
  if (state.seam == DirectorySwap::Seam::kFirstLock) SwapOnceLocked(state);
}

// After a look: swaps when it described the first directory.
int AfterLook(int result, const struct stat* info) {
  SwapState& state = State();
  QorMutexLock lock(state.mutex);
  // info is read only after a successful call, which has filled it. Device and inode identify the
  // directory whatever path or descriptor reached it. The caller still receives the first
  // directory's data, although its name now leads to the second.
  if (state.seam == DirectorySwap::Seam::kAfterFirstLookAtFirst && result == 0 &&
      info->st_dev == state.device && info->st_ino == state.inode) {
    SwapOnceLocked(state);
  }
  return result;
}

const QorSysCalls& Table() {
  static const QorSysCalls table = [] {
    QorSysCalls t = QorRealSysCalls();
    t.Flock = [](int fd, int operation) {
      AtLock();
      return QorRealSysCalls().Flock(fd, operation);
    };
    t.Stat = [](const char* path, struct stat* info) {
      return AfterLook(QorRealSysCalls().Stat(path, info), info);
    };
    t.LStat = [](const char* path, struct stat* info) {
      return AfterLook(QorRealSysCalls().LStat(path, info), info);
    };
    t.FStat = [](int fd, struct stat* info) {
      return AfterLook(QorRealSysCalls().FStat(fd, info), info);
    };
    t.FStatAt = [](int dirFd, const char* path, struct stat* info, int flags) {
      return AfterLook(QorRealSysCalls().FStatAt(dirFd, path, info, flags), info);
    };
    return t;
  }();
  return table;
}

}  // namespace

bool ExchangePaths(const std::string& first, const std::string& second) {
  return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

DirectorySwap::DirectorySwap(std::string first, std::string second, Seam seam) {
  SwapState& state = State();
  // This lstat bypasses the table, so it cannot set off a swap itself.
  struct stat firstInfo {};
  ::lstat(first.c_str(), &firstInfo);
  {
    QorMutexLock lock(state.mutex);
    state.first = std::move(first);
    state.second = std::move(second);
    state.device = firstInfo.st_dev;
    state.inode = firstInfo.st_ino;
    state.seam = seam;
    state.swapped = false;
    state.armed = true;
  }
  QorInstallSysCalls(&Table());
}

DirectorySwap::~DirectorySwap() {
  QorInstallSysCalls(nullptr);
  SwapState& state = State();
  QorMutexLock lock(state.mutex);
  state.armed = false;
}

bool DirectorySwap::Swapped() const {
  SwapState& state = State();
  QorMutexLock lock(state.mutex);
  return state.swapped;
}

}  // namespace test_support
