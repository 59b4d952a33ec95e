// The claim of a port-file directory: exclusive between any two claimants (also of one process),
// handed on by a move, let go with its lock file, never kept out by a file a killed holder left,
// and never fooled by a holder that lets go while a claimant locks. (The rule for the directory
// itself is the one of its opening: directory_handle_test.cpp.)
#include "VelTarvoDirectoryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "QorCheck.h"
#include "agent/agent_test_support.h"
#include "support/scoped_syscalls.h"

namespace {

// The directory at path as a claimant opens it (none open when it cannot be).
VelTarvoDirectoryHandle Opened(const std::string& path) {
  VelTarvoDirectoryHandle dir;
  VelTarvoDirectoryHandle::Open(path.c_str(), VelTarvoDirectoryHandle::Kind::kGiven, dir);
  return dir;
}

class DirectoryLockTest : public ::testing::Test {
 protected:
  std::string LockFile() const { return dir_ / kVelTarvoDirectoryLockName; }
  bool LockFileExists() const {
    struct stat info {};
    return ::lstat(LockFile().c_str(), &info) == 0;
  }
  agent_test::TempDir dir_;
};

TEST_F(DirectoryLockTest, AClaimIsExclusiveMovesWithItsObjectAndGoesWithItsLockFile) {
  VelTarvoDirectoryLock first;
  ASSERT_EQ(first.Claim(Opened(dir_.path())), S_OK) << QorGetLastErrorText();
  EXPECT_TRUE(first.IsHeld());
  EXPECT_EQ(agent_test::ReadAll(LockFile()), std::to_string(::getpid()) + "\n");

  VelTarvoDirectoryLock second;
  EXPECT_EQ(second.Claim(Opened(dir_.path())), VEL_E_DIRECTORY_CLAIMED);
  EXPECT_FALSE(second.IsHeld());
  EXPECT_EQ(second.Holder(), ::getpid());
  EXPECT_NE(std::string(QorGetLastErrorText()).find(dir_.path()), std::string::npos);

  VelTarvoDirectoryLock moved(std::move(first));
  EXPECT_FALSE(first.IsHeld());
  EXPECT_TRUE(moved.IsHeld());
  EXPECT_EQ(second.Claim(Opened(dir_.path())), VEL_E_DIRECTORY_CLAIMED);

  QorSetLastError(E_FAIL, "kept");
  moved.Release();
  EXPECT_STREQ(QorGetLastErrorText(), "kept");
  EXPECT_FALSE(moved.IsHeld());
  EXPECT_FALSE(LockFileExists());
  EXPECT_EQ(second.Claim(Opened(dir_.path())), S_OK) << QorGetLastErrorText();
}

// A killed holder leaves its lock file, but no lock: the next claimant takes the directory.
TEST_F(DirectoryLockTest, ALockFileLeftBehindKeepsNobodyOut) {
  agent_test::WriteAll(LockFile(), "999999\n");
  VelTarvoDirectoryLock lock;
  ASSERT_EQ(lock.Claim(Opened(dir_.path())), S_OK) << QorGetLastErrorText();
  EXPECT_EQ(agent_test::ReadAll(LockFile()), std::to_string(::getpid()) + "\n");
}

// A file put in the place of the lock file is not the holder's to remove.
TEST_F(DirectoryLockTest, ReleaseLeavesAFileThatTookTheLockFilesPlace) {
  VelTarvoDirectoryLock lock;
  ASSERT_EQ(lock.Claim(Opened(dir_.path())), S_OK) << QorGetLastErrorText();
  agent_test::WriteAll(dir_ / "other", "someone else's\n");
  ASSERT_EQ(::rename((dir_ / "other").c_str(), LockFile().c_str()), 0);
  lock.Release();
  EXPECT_EQ(agent_test::ReadAll(LockFile()), "someone else's\n");
}

// The holder lets go (its lock file's name goes first) just after the claimant opened that file:
// the claimant's lock is then on a file nobody else will open, and the claimant must start over.
std::string gLockFileToLetGo;

TEST_F(DirectoryLockTest, AHolderThatLetsGoWhileAClaimantLocksLeavesNoSecondHolder) {
  test_support::ScopedSysCalls sys;
  gLockFileToLetGo = LockFile();
  sys.table().Flock = [](int fd, int operation) {
    if (!gLockFileToLetGo.empty()) {
      ::unlink(gLockFileToLetGo.c_str());
      gLockFileToLetGo.clear();
    }
    return ::flock(fd, operation);
  };
  sys.Install();
  VelTarvoDirectoryLock first;
  ASSERT_EQ(first.Claim(Opened(dir_.path())), S_OK) << QorGetLastErrorText();
  EXPECT_TRUE(gLockFileToLetGo.empty()) << "the seam was passed";
  EXPECT_TRUE(LockFileExists());
  VelTarvoDirectoryLock second;
  EXPECT_EQ(second.Claim(Opened(dir_.path())), VEL_E_DIRECTORY_CLAIMED);
}

// Each way a claim cannot be made fails at once with the reason, and holds nothing.
TEST_F(DirectoryLockTest, AClaimThatCannotBeMadeSaysWhy) {
  struct Case {
    const char* name;
    std::function<std::string(const agent_test::TempDir&, QorSysCalls&)> prepare;  // the dir
    const char* reason;
  };
  const Case cases[] = {
      {"no directory open", [](const agent_test::TempDir& d, QorSysCalls&) { return d / "none"; },
       "no directory is open"},
      {"a FIFO at the lock file's name",
       [](const agent_test::TempDir& d, QorSysCalls&) {
         EXPECT_EQ(::mkfifo((d / kVelTarvoDirectoryLockName).c_str(), 0600), 0);
         return d.path();
       },
       "not a file"},
      {"the lock file cannot be made",
       [](const agent_test::TempDir& d, QorSysCalls& table) {
         table.OpenAt = [](int, const char*, int, mode_t) {
           errno = EACCES;
           return -1;
         };
         return d.path();
       },
       "Permission denied"},
      {"the lock cannot be taken",
       [](const agent_test::TempDir& d, QorSysCalls& table) {
         table.Flock = [](int, int) {
           errno = ENOLCK;
           return -1;
         };
         return d.path();
       },
       "cannot lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_test::TempDir scratch;
    test_support::ScopedSysCalls sys;
    const VelTarvoDirectoryHandle dir = Opened(c.prepare(scratch, sys.table()));
    sys.Install();
    VelTarvoDirectoryLock lock;
    const HRESULT hr = lock.Claim(dir);
    sys.Restore();
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(hr, VEL_E_DIRECTORY_CLAIMED);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_NE(std::string(QorGetLastErrorText()).find(c.reason), std::string::npos)
        << QorGetLastErrorText();
  }
}

}  // namespace
