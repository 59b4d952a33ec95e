// A directory opened once and used through what was opened: the rule holds the opened directory
// (and, for the agent's own, its parent), every file operation lands in that directory whatever
// is swapped in at its path later, and the agent's own directories are opened once per process.
#include "VelTarvoDirectoryHandle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "QorCheck.h"
#include "agent/agent_test_support.h"
#include "support/agent/directory_swap.h"
#include "support/files.h"
#include "support/scoped_syscalls.h"

namespace {

using Kind = VelTarvoDirectoryHandle::Kind;
using test_support::FileExists;

class DirectoryHandleTest : public ::testing::Test {
 protected:
  std::string Made(const std::string& name, mode_t mode = 0700) {
    const std::string dir = dir_ / name;
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    EXPECT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
    return dir;
  }
  agent_test::TempDir dir_;
};

TEST_F(DirectoryHandleTest, OpensOnlyWhatTheRuleAllows) {
  const std::string link = dir_ / "link";
  ASSERT_EQ(::symlink(Made("target").c_str(), link.c_str()), 0);
  const std::string file = dir_ / "file";
  agent_test::WriteAll(file, "x");
  struct Case {
    std::string path;
    HRESULT result;
    const char* reason;
  };
  std::vector<Case> cases{
      {Made("private"), S_OK, ""},
      {Made("readable", 0755), S_OK, ""},
      {Made("readable-by-group", 0750), S_OK, ""},
      {Made("group-writes", 0770), E_ACCESSDENIED, "the group or others may write to it"},
      {Made("others-write", 0703), E_ACCESSDENIED, "the group or others may write to it"},
      {link, E_ACCESSDENIED, "it is a symbolic link"},
      {link + "/", E_ACCESSDENIED, "it is a symbolic link"},
      {file, VEL_E_NO_DIRECTORY, "it is not a directory"},
      {dir_ / "missing", VEL_E_NO_DIRECTORY, "it does not exist"},
  };
  if (::geteuid() == 0) {
    const std::string theirs = Made("theirs");
    EXPECT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back({theirs, E_ACCESSDENIED, "it belongs to another user"});
  }
  for (const Case& c : cases) {
    for (Kind kind : {Kind::kGiven, Kind::kOwn}) {
      SCOPED_TRACE(c.path + (kind == Kind::kOwn ? " (own)" : " (given)"));
      VelTarvoDirectoryHandle opened;
      EXPECT_EQ(VelTarvoDirectoryHandle::Open(c.path.c_str(), kind, opened), c.result);
      EXPECT_EQ(opened.IsOpen(), SUCCEEDED(c.result));
      if (FAILED(c.result)) {
        EXPECT_NE(std::string(QorGetLastErrorText()).find(c.reason), std::string::npos)
            << QorGetLastErrorText();
      }
    }
  }
}

// Make makes what is missing (0700), never its parent, and a file in its place is refused.
TEST_F(DirectoryHandleTest, MakeMakesAPrivateDirectoryOnlyWhereNothingIsThere) {
  VelTarvoDirectoryHandle made;
  ASSERT_EQ(VelTarvoDirectoryHandle::Make((dir_ / "made").c_str(), Kind::kGiven, made), S_OK);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "made").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  VelTarvoDirectoryHandle sub;
  ASSERT_EQ(made.OpenSubdirectory("sub", true, sub), S_OK);
  EXPECT_EQ(sub.Path().str(), dir_ / "made/sub");
  EXPECT_TRUE(FileExists(dir_ / "made/sub"));

  agent_test::WriteAll(dir_ / "file", "x");
  VelTarvoDirectoryHandle none;
  EXPECT_EQ(VelTarvoDirectoryHandle::Make((dir_ / "file").c_str(), Kind::kGiven, none),
            E_ACCESSDENIED);
  EXPECT_EQ(VelTarvoDirectoryHandle::Make((dir_ / "no/parent").c_str(), Kind::kGiven, none),
            VEL_E_NO_DIRECTORY);
  EXPECT_FALSE(FileExists(dir_ / "no"));
}

// Whatever is swapped in at the path after the directory was opened, every operation lands in
// the directory that was opened.
TEST_F(DirectoryHandleTest, WorksInTheDirectoryItOpenedWhateverIsSwappedIn) {
  const std::string opened = Made("opened");
  const std::string other = Made("other");
  agent_test::WriteAll(opened + "/old.txt", "old");
  ASSERT_EQ(::mkdir((opened + "/tree").c_str(), 0700), 0);
  agent_test::WriteAll(opened + "/tree/leaf", "leaf");
  agent_test::WriteAll(other + "/old.txt", "other's");
  ASSERT_EQ(::mkdir((other + "/tree").c_str(), 0700), 0);
  VelTarvoDirectoryHandle dir;
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(opened.c_str(), Kind::kGiven, dir), S_OK);
  ASSERT_TRUE(test_support::ExchangePaths(opened, other));
  const std::string openedNow = other;  // where the opened directory is now

  std::string content;
  ASSERT_EQ(dir.ReadFile("old.txt", 64, content), S_OK);
  EXPECT_EQ(content, "old");
  EXPECT_EQ(dir.ReplaceFile("new.txt", "new"), S_OK);
  QorFileDescriptor fd = kQorInvalidFile;
  ASSERT_EQ(dir.OpenFile("written.txt", "w", fd), S_OK);
  std::size_t written = 0;
  EXPECT_EQ(QorFWrite(fd, "w", 1, written), S_OK);
  EXPECT_EQ(QorFClose(fd), S_OK);
  const QorUnicodeString stamp = dir.FileStamp("old.txt");
  EXPECT_FALSE(stamp.IsEmpty());
  EXPECT_EQ(dir.RemoveFileIfStamped("old.txt", stamp), S_OK);
  EXPECT_EQ(dir.RemoveTree("tree"), S_OK);
  VelTarvoDirectoryHandle sub;
  EXPECT_EQ(dir.OpenSubdirectory("sub", true, sub), S_OK);
  EXPECT_EQ(dir.Path().str(), opened) << "named as it was opened";

  EXPECT_EQ(agent_test::ReadAll(openedNow + "/new.txt"), "new");
  EXPECT_EQ(agent_test::ReadAll(openedNow + "/written.txt"), "w");
  EXPECT_FALSE(FileExists(openedNow + "/old.txt"));
  EXPECT_FALSE(FileExists(openedNow + "/tree"));
  EXPECT_TRUE(FileExists(openedNow + "/sub"));
  // The directory swapped in is as it was.
  EXPECT_EQ(agent_test::ReadAll(opened + "/old.txt"), "other's");
  EXPECT_TRUE(FileExists(opened + "/tree"));
  for (const char* name : {"new.txt", "written.txt", "sub"}) {
    EXPECT_FALSE(FileExists(opened + "/" + name)) << name;
  }
}

TEST_F(DirectoryHandleTest, OperationsNameOneFileOfAnOpenDirectory) {
  VelTarvoDirectoryHandle dir;
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(dir_.path().c_str(), Kind::kGiven, dir), S_OK);
  std::string content;
  QorFileDescriptor fd = kQorInvalidFile;
  VelTarvoDirectoryHandle sub;
  for (const char* name : {"", ".", "..", "a/b", "/etc/passwd"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dir.ReadFile(name, 64, content), E_INVALIDARG);
    EXPECT_EQ(dir.ReplaceFile(name, "x"), E_INVALIDARG);
    EXPECT_EQ(dir.OpenFile(name, "w", fd), E_INVALIDARG);
    EXPECT_EQ(dir.RemoveFile(name), E_INVALIDARG);
    EXPECT_EQ(dir.RemoveTree(name), E_INVALIDARG);
    EXPECT_EQ(dir.OpenSubdirectory(name, true, sub), E_INVALIDARG);
  }
  const VelTarvoDirectoryHandle none;
  EXPECT_EQ(none.ReplaceFile("x", "x"), E_INVALIDARG);
  EXPECT_EQ(none.RemoveFile("x"), E_INVALIDARG);
  EXPECT_TRUE(none.FileStamp("x").IsEmpty());
  EXPECT_FALSE(none.IsSameDirectory(dir));
  EXPECT_FALSE(FileExists(dir_ / "x"));
}

std::atomic<int> gDirectoryOpens{0};

// The agent's own directories are opened once per process: while a holder keeps one, opening the
// same path gives that very directory without opening it again (a given one finds it too); once
// nobody holds it, or once it has been removed, the path is opened and checked afresh.
TEST_F(DirectoryHandleTest, OwnDirectoriesAreOpenedOncePerProcessWhileHeld) {
  const std::string own = Made("own");
  test_support::ScopedSysCalls sys;
  sys.table().OpenAt = [](int dirFd, const char* path, int flags, mode_t mode) {
    if ((flags & O_DIRECTORY) != 0) ++gDirectoryOpens;
    return QorRealSysCalls().OpenAt(dirFd, path, flags, mode);
  };
  sys.Install();
  gDirectoryOpens = 0;
  VelTarvoDirectoryHandle first;
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(own.c_str(), Kind::kOwn, first), S_OK);
  VelTarvoDirectoryHandle again;
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(own.c_str(), Kind::kOwn, again), S_OK);
  VelTarvoDirectoryHandle given;
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(own.c_str(), Kind::kGiven, given), S_OK);
  EXPECT_EQ(gDirectoryOpens.load(), 1);
  EXPECT_TRUE(again.IsSameDirectory(first));
  EXPECT_TRUE(given.IsSameDirectory(first));

  // Removed and made again while held: the new one is opened.
  ASSERT_EQ(::rename(own.c_str(), (dir_ / "removed").c_str()), 0);
  ASSERT_EQ(::rmdir((dir_ / "removed").c_str()), 0);
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  VelTarvoDirectoryHandle remade;
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(own.c_str(), Kind::kOwn, remade), S_OK);
  EXPECT_EQ(gDirectoryOpens.load(), 2);
  EXPECT_FALSE(remade.IsSameDirectory(first));

  // Nobody holds it any more: opened afresh.
  first = again = given = remade = VelTarvoDirectoryHandle();
  VelTarvoDirectoryHandle later;
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(own.c_str(), Kind::kOwn, later), S_OK);
  EXPECT_EQ(gDirectoryOpens.load(), 3);

  // A given directory is never shared: each opening checks what stands there.
  const std::string given2 = Made("given");
  VelTarvoDirectoryHandle a;
  VelTarvoDirectoryHandle b;
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(given2.c_str(), Kind::kGiven, a), S_OK);
  ASSERT_EQ(VelTarvoDirectoryHandle::Open(given2.c_str(), Kind::kGiven, b), S_OK);
  EXPECT_EQ(gDirectoryOpens.load(), 5);
}

}  // namespace
