// The files the programs keep: the agent's own directories and the pid file. (Command documents and
// thin messages are the connector kit's, tested in tests/connect.)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "TarvoAgentDirectories.h"
#include "TarvoDirectories.h"
#include "support/files.h"
#if __has_include("TarvoPidFile.h")
#include "TarvoPidFile.h"
// Defined only where the header is found; without it the pid file tests at the end drop out and
// the directory tests still build.
#define TARVO_HAVE_PID_FILE 1
#endif

namespace {

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvo-apps-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::string dir_;
  VelTarvoDirectoryHandle opened_;
};

using OwnDirectoryTest = ScratchTest;

TEST_F(OwnDirectoryTest, MakesTheDirectoryAndItsParentPrivate) {
  const std::string dir = dir_ + "/.tarvo/run";
  std::string error;
  ASSERT_TRUE(TarvoEnsureOwnDirectory(dir, opened_, error)) << error;
  for (const std::string& d : {dir_ + "/.tarvo", dir}) {
    struct stat st {};
    ASSERT_EQ(lstat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  EXPECT_TRUE(TarvoEnsureOwnDirectory(dir, opened_, error)) << error;  // again: fine
}

// Whoever names the directory (a default, a flag, the environment), one rule: refused when it is a
// symbolic link, another user's, or the group or others may write to it; one that others may only
// read or enter, as the usual umask makes it, is used as it is. tarvo-connect holds the directory
// it names for a secondary listener to the same rule (the listener would refuse the same ones
// after the launch request had been sent).
TEST_F(OwnDirectoryTest, RefusesWhatOthersMayWriteToAndKeepsWhatTheyMayOnlyRead) {
  const auto directory = [this](const std::string& name, mode_t mode) {
    const std::string dir = dir_ + "/" + name;
    mkdir(dir.c_str(), 0700);
    chmod(dir.c_str(), mode);
    return dir;
  };
  const std::string link = dir_ + "/link";
  EXPECT_EQ(symlink(dir_.c_str(), link.c_str()), 0);
  const std::string file = dir_ + "/file";
  std::ofstream(file) << "x";
  struct Case {
    std::string path;
    const char* reason;  // empty: accepted
  };
  std::vector<Case> cases{{directory("group-writes", 0770), "the group or others may write to it"},
                          {directory("others-write", 0703), "the group or others may write to it"},
                          {directory("umask-022", 0755), ""},
                          {directory("umask-027", 0750), ""},
                          {link, "it is a symbolic link"},
                          {link + "/", "it is a symbolic link"},
                          {file, "it is not a directory"},
                          {"relative/dir", "no usable directory"}};
  if (geteuid() == 0) {
    const std::string theirs = directory("theirs", 0700);
    EXPECT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back({theirs, "it belongs to another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const bool accepted = c.reason[0] == '\0';
    struct stat before {};
    lstat(c.path.c_str(), &before);
    std::string error;
    EXPECT_EQ(TarvoEnsureOwnDirectory(c.path, opened_, error), accepted) << error;
    if (!accepted) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A relative name is taken from the working directory.
    std::string named = c.path;
    error.clear();
    EXPECT_EQ(TarvoEnsureNamedOwnDirectory(named, opened_, error), accepted) << error;
    if (!accepted && c.path[0] == '/') {
      EXPECT_NE(error.find("refusing " + (link + "/" == c.path ? link : c.path) + ": " + c.reason),
                std::string::npos)
          << error;
    }
    if (c.path[0] == '/') {
      std::string connectors = c.path;
      error.clear();
      EXPECT_EQ(TarvoEnsureUsableDirectory(connectors, error), accepted) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    struct stat after {};
    lstat(c.path.c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode) << "the check changes nothing";
  }
}

// Whoever may write to the directory above one of the agent's own may rename it away and put his
// own in its place: that is refused, unless the sticky bit keeps others to their own entries (as
// in /tmp). The owner of the directory above always may (he can give himself the right).
TEST_F(OwnDirectoryTest, RefusesADirectoryWhoseParentAnotherUserMayWriteTo) {
  struct Case {
    const char* name;
    mode_t parentMode;
    bool parentTheirs;
    const char* reason;  // empty: accepted
  };
  std::vector<Case> cases{
      {"the user's own parent", 0700, false, ""},
      {"a parent others may only read", 0755, false, ""},
      {"a parent the group may write to", 0770, false,
       "the group or others may write to its parent directory"},
      {"a parent everyone may write to", 0777, false,
       "the group or others may write to its parent directory"},
      {"a sticky parent everyone may write to", 01777, false, ""},
  };
  if (geteuid() == 0) {
    cases.push_back(
        {"another user's parent", 0755, true, "its parent directory belongs to another user"});
    cases.push_back({"another user's sticky parent", 01777, true,
                     "its parent directory belongs to another user"});
  }
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string parent = dir_ + "/parent-" + std::to_string(++made);
    ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
    std::string dir = parent + "/run";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(parent.c_str(), c.parentMode), 0);
    if (c.parentTheirs) {
      ASSERT_EQ(chown(parent.c_str(), 65534, 65534), 0);
    }
    const bool accepted = c.reason[0] == '\0';
    std::string error;
    EXPECT_EQ(TarvoEnsureOwnDirectory(dir, opened_, error), accepted) << error;
    EXPECT_EQ(TarvoEnsureNamedOwnDirectory(dir, opened_, error), accepted) << error;
    if (!accepted) {
      EXPECT_NE(error.find("refusing " + dir + ": " + c.reason), std::string::npos) << error;
    }
  }
}

TEST_F(OwnDirectoryTest, ANamedDirectoryIsMadeAndBecomesAbsolute) {
  test_support::ScopedWorkingDirectory inDir(dir_);
  ASSERT_TRUE(inDir.ok());
  std::string dir = "named";
  std::string error;
  EXPECT_TRUE(TarvoEnsureUsableDirectory(dir, error)) << error;
  EXPECT_EQ(dir[0], '/');
  EXPECT_EQ(dir.substr(dir.size() - 6), "/named");
  std::string missingParent = "no/such/parent";
  EXPECT_FALSE(TarvoEnsureUsableDirectory(missingParent, error));
  EXPECT_NE(error.find("no/such/parent"), std::string::npos) << error;
  ASSERT_TRUE(inDir.Restore());
}

// A named directory: a link is seen through a "/" at its end too; one is made 0700 when missing
// (its parent is not) and given in its absolute form.
TEST_F(OwnDirectoryTest, ANamedDirectoryIsMadePrivateAndAbsolute) {
  const std::string target = dir_ + "/target";
  mkdir(target.c_str(), 0700);
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    const char* reason;  // empty: accepted
  };
  const Case cases[] = {{link + "/", "symbolic link"},
                        {dir_ + "/no/such", "cannot create"},
                        {dir_ + "/made", ""},
                        {dir_ + "/made-with-slash/", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string dir = c.path;
    std::string error;
    const bool accepted = TarvoEnsureNamedOwnDirectory(dir, opened_, error);
    EXPECT_EQ(accepted, c.reason[0] == '\0') << error;
    if (!accepted) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      continue;
    }
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(dir.back(), '/');
  }
  test_support::ScopedWorkingDirectory inDir(dir_);
  ASSERT_TRUE(inDir.ok());
  std::string relative = "relative";
  std::string error;
  EXPECT_TRUE(TarvoEnsureNamedOwnDirectory(relative, opened_, error)) << error;
  EXPECT_EQ(relative, dir_ + "/relative");
  ASSERT_TRUE(inDir.Restore());
}

TEST_F(OwnDirectoryTest, DefaultsFollowTheEnvironment) {
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string runtime = savedRuntime ? savedRuntime : "";
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  setenv("HOME", dir_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(TarvoDefaultPortFileDir(), "/run/user/1234/tarvo");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(TarvoDefaultPortFileDir(), dir_ + "/.tarvo/run");
  EXPECT_EQ(TarvoDefaultTempDir(), dir_ + "/.tarvo/tmp");
  if (savedRuntime) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  if (savedHome) setenv("HOME", home.c_str(), 1);
}

#ifdef TARVO_HAVE_PID_FILE
using PidFileTest = ScratchTest;

TEST_F(PidFileTest, WrittenWholeAndPrivateAndNeverThroughALink) {
  const std::string path = dir_ + "/vutengine.processid";
  std::string error;
  ASSERT_EQ(
      VelTarvoDirectoryHandle::Open(dir_.c_str(), VelTarvoDirectoryHandle::Kind::kGiven, opened_),
      S_OK);
  ASSERT_TRUE(TarvoWritePidFile(opened_, "vutengine.processid", 4242, error)) << error;
  EXPECT_EQ(ReadAll(path), "4242\n");
  EXPECT_EQ(TarvoReadPidFile(path), 4242);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link at the final name is replaced, its target untouched.
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "keep";
  const std::string linked = dir_ + "/linked.processid";
  ASSERT_EQ(symlink(target.c_str(), linked.c_str()), 0);
  ASSERT_TRUE(TarvoWritePidFile(opened_, "linked.processid", 7, error)) << error;
  EXPECT_EQ(ReadAll(target), "keep");
  EXPECT_EQ(TarvoReadPidFile(linked), 7);
}

TEST_F(PidFileTest, AMissingOrGarbledFileNamesNoProcess) {
  EXPECT_EQ(TarvoReadPidFile(dir_ + "/missing"), 0);
  std::ofstream(dir_ + "/garbage") << "abc\n";
  EXPECT_EQ(TarvoReadPidFile(dir_ + "/garbage"), 0);
}
#endif

}  // namespace
