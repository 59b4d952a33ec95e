// Directories and files: MakeDir, RemoveDir (which never follows a symbolic link out of its tree),
// RemoveFile (never a directory, nothing for an empty path), what they do when the system refuses
// a call, and the last-error report.
#include "VelTarvoPathUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "QorCheck.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoSystemUtils.h"
#include "agent/agent_test_support.h"
#include "support/file_faults.h"

namespace {

namespace fs = std::filesystem;

// Runs the directory and file helpers on real temporary trees and checks the outcome mostly
// through the file system itself. The path helpers take a VelTarvoPath, which P builds from a
// plain string, while the system helpers take the string directly. Refusals that are hard to
// provoke for real come from FileFaults, which makes a chosen system call fail for chosen paths.
// Those cases also read the last-error text that the failed call leaves behind.
VelTarvoPath P(const std::string& path) {
  return VelTarvoPath(QorUnicodeString(path));
}

TEST(PathUtils, MakeDirCreatesAPrivateDirectory) {
  agent_test::TempDir dir;
  const std::string made = dir / "made";
  EXPECT_FALSE(VelTarvoPathUtils::Exists(P(made)));
  ASSERT_EQ(VelTarvoPathUtils::MakeDir(P(made)), S_OK);
  EXPECT_TRUE(VelTarvoPathUtils::Exists(P(made)));
  struct stat info;
  ASSERT_EQ(::stat(made.c_str(), &info), 0);
  // The mask drops the file-type bits of st_mode, leaving the permissions: full access for the
  // owner, none for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(VelTarvoPathUtils::MakeDir(P(made)), S_OK);  // already there
}

TEST(PathUtils, MakeDirFailsWhereNoDirectoryCanBe) {
  agent_test::TempDir dir;
  agent_test::WriteAll(dir / "file", "x");
  // An existing directory counts as success, but a regular file under the same name does not.
  EXPECT_TRUE(FAILED(VelTarvoPathUtils::MakeDir(P(dir / "file"))));
  // MakeDir creates one level only: "no" does not exist, so "parents" cannot be made inside it.
  EXPECT_TRUE(FAILED(VelTarvoPathUtils::MakeDir(P(dir / "no/parents"))));
  EXPECT_TRUE(FAILED(VelTarvoPathUtils::MakeDir(P(""))));
  EXPECT_FALSE(VelTarvoPathUtils::Exists(P("")));
}

TEST(PathUtils, RemoveDirRemovesTheTreeButNothingALinkPointsTo) {
  agent_test::TempDir dir;
  const std::string outside = dir / "outside";
  fs::create_directories(outside + "/inner");
  agent_test::WriteAll(outside + "/keep.txt", "keep");
  agent_test::WriteAll(outside + "/inner/keep.txt", "keep");

  const std::string tree = dir / "tree";
  fs::create_directories(tree + "/a/b/c");
  agent_test::WriteAll(tree + "/top.txt", "1");
  agent_test::WriteAll(tree + "/a/b/c/deep.txt", "2");
  // The tree holds three kinds of link: to a directory, to a file and to nothing. Following the
  // first one would empty outside/inner, and a removal that looks at a link's target would stumble
  // over the dangling one.
  fs::create_directory_symlink(outside, tree + "/a/link-to-dir");
  fs::create_symlink(outside + "/keep.txt", tree + "/a/b/link-to-file");
  fs::create_symlink(dir / "missing", tree + "/dangling");

  EXPECT_EQ(VelTarvoPathUtils::RemoveDir(P(tree)), S_OK);
  // symlink_status does not follow links, so this holds only if nothing at all is left under the
  // name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(agent_test::ReadAll(outside + "/keep.txt"), "keep");
  EXPECT_EQ(agent_test::ReadAll(outside + "/inner/keep.txt"), "keep");
}

TEST(PathUtils, RemoveDirRefusesALinkAndWhatIsNotThere) {
  agent_test::TempDir dir;
  const std::string target = dir / "target";
  fs::create_directory(target);
  agent_test::WriteAll(target + "/keep.txt", "keep");
  fs::create_directory_symlink(target, dir / "link");
  // A link inside a tree is removed as an entry, but a link given as the tree itself is an error,
  // and both the link and its target stay.
  EXPECT_TRUE(FAILED(VelTarvoPathUtils::RemoveDir(P(dir / "link"))));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(agent_test::ReadAll(target + "/keep.txt"), "keep");
  EXPECT_TRUE(FAILED(VelTarvoPathUtils::RemoveDir(P(dir / "missing"))));
  EXPECT_TRUE(FAILED(VelTarvoPathUtils::RemoveDir(P(""))));
  agent_test::WriteAll(dir / "file", "x");
  EXPECT_TRUE(FAILED(VelTarvoPathUtils::RemoveDir(P(dir / "file"))));
  EXPECT_TRUE(fs::exists(dir / "file"));
}

TEST(SystemUtils, RemoveFileDeletesFilesAndLinksOnly) {
  agent_test::TempDir dir;
  // S_FALSE is a success code that says there was nothing to remove. The exact value is compared
  // because SUCCEEDED would not tell it from S_OK.
  EXPECT_EQ(VelTarvoSystemUtils::RemoveFile(""), S_FALSE);
  EXPECT_EQ(VelTarvoSystemUtils::RemoveFile(dir / "missing"), S_FALSE);

  agent_test::WriteAll(dir / "file", "x");
  EXPECT_TRUE(VelTarvoSystemUtils::Exists(dir / "file"));
  EXPECT_EQ(VelTarvoSystemUtils::RemoveFile(dir / "file"), S_OK);
  EXPECT_FALSE(VelTarvoSystemUtils::Exists(dir / "file"));

  fs::create_directory(dir / "sub");
  // The directory is empty, so the refusal is due to its kind and not to its contents.
  EXPECT_TRUE(FAILED(VelTarvoSystemUtils::RemoveFile(dir / "sub")));
  EXPECT_TRUE(VelTarvoSystemUtils::IsDir(dir / "sub"));

  agent_test::WriteAll(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(VelTarvoSystemUtils::RemoveFile(dir / "link"), S_OK);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(agent_test::ReadAll(dir / "target"), "keep");
}

TEST(SystemUtils, ExistsAndIsDir) {
  agent_test::TempDir dir;
  agent_test::WriteAll(dir / "file", "x");
  // The target is never created. A check that followed the link would report that nothing is
  // there.
  fs::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_FALSE(VelTarvoSystemUtils::Exists(""));
  EXPECT_TRUE(VelTarvoSystemUtils::Exists(dir / "file"));
  EXPECT_TRUE(VelTarvoSystemUtils::Exists(dir / "dangling"));  // something is there to remove
  EXPECT_FALSE(VelTarvoSystemUtils::Exists(dir / "missing"));
  EXPECT_TRUE(VelTarvoSystemUtils::IsDir(dir.path()));
  EXPECT_FALSE(VelTarvoSystemUtils::IsDir(dir / "file"));
  EXPECT_FALSE(VelTarvoSystemUtils::IsDir(""));
}

// A call that the system refuses fails with the system's reason, names the path, and takes only
// what it could: a tree keeps the entry that could not go (and so itself), its other entries go.
TEST(PathUtils, RefusedCallsFailWithTheReasonAndTakeOnlyWhatTheyCould) {
  using test_support::FileFaults;
  agent_test::TempDir dir;
  const std::string tree = dir / "tree";
  struct Case {
    const char* what;
    FileFaults::Call call;
    int error;
    const char* where;  // the fault strikes only for paths that hold it
    // The call is kept as a function because it must run later, after the tree has been rebuilt
    // and the fault installed. The lambdas borrow dir and tree, which outlive the table.
    std::function<HRESULT()> run;
    // For the tree case the text names the directory given to RemoveDir, not tree/a/locked.txt,
    // the entry that actually refused to go.
    std::string reason;                // the last error begins with it
    std::vector<std::string> remains;  // still there afterwards
    std::vector<std::string> removed;  // gone afterwards
  };
  const Case cases[] = {
      {"a directory that cannot be made",
       FileFaults::kMkDir,
       EACCES,
       "made",
       [&] { return VelTarvoPathUtils::MakeDir(P(dir / "made")); },
       "cannot create the directory " + (dir / "made") + ": Permission denied",
       {},
       {"made"}},
      {"an entry of the tree that cannot go",
       FileFaults::kUnlinkAt,
       EBUSY,
       "locked",
       [&] { return VelTarvoPathUtils::RemoveDir(P(tree)); },
       "cannot remove " + tree + ": Device or resource busy",
       {"tree", "tree/a/locked.txt"},
       {"tree/top.txt", "tree/b"}},
      {"a file that cannot go",
       FileFaults::kUnlink,
       EACCES,
       "top.txt",
       [&] { return VelTarvoSystemUtils::RemoveFile(tree + "/top.txt"); },
       "cannot remove " + tree + "/top.txt: Permission denied",
       {"tree/top.txt"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs the full tree, and the RemoveDir case takes most of it away. On the first
    // pass there is nothing to remove yet.
    fs::remove_all(tree);
    fs::create_directories(tree + "/a");
    fs::create_directories(tree + "/b/c");
    agent_test::WriteAll(tree + "/top.txt", "1");
    agent_test::WriteAll(tree + "/a/locked.txt", "2");
    agent_test::WriteAll(tree + "/b/c/deep.txt", "3");
    // Clears the last error so that the text checked below must come from this case's call and not
    // from the one before.
    QorSetLastError(S_OK, "");
    HRESULT hr;
    {
      // The block limits the fault object to the one call, so the checks that follow run after it
      // is gone. Fired is static and can still be asked then.
      FileFaults faults;
      faults.OnlyWhere(c.where).Fail(c.call, c.error).Install();
      hr = c.run();
    }
    EXPECT_TRUE(FAILED(hr));
    // A failure alone could have another cause; this shows that the intended system call was
    // reached and refused.
    EXPECT_GT(FileFaults::Fired(c.call), 0) << "the fault never struck";
    // rfind with position 0 can match only at the very start, so this tests a prefix and lets
    // further detail follow the reason.
    EXPECT_EQ(std::string(QorGetLastErrorText()).rfind(c.reason, 0), 0u) << QorGetLastErrorText();
    for (const std::string& name : c.remains) EXPECT_TRUE(fs::exists(dir / name)) << name;
    for (const std::string& name : c.removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
}

TEST(SystemUtils, LogQorGetLastErrorTracesCodeAndText) {
  VelTarvoTraceCapture capture("VelTarvoDetails");
  QorSetLastError(static_cast<HRESULT>(0x80004005u), "document.xml:1: bad markup");
  // The code passed in differs from the one stored by QorSetLastError, so finding both in the
  // trace shows that the caller's result and the last error are each written out.
  VelTarvoSystemUtils::LogQorGetLastError(static_cast<HRESULT>(0x80070057u));
  EXPECT_TRUE(capture.Contains("0x80070057"));
  EXPECT_TRUE(capture.Contains("0x80004005"));
  EXPECT_TRUE(capture.Contains("document.xml:1: bad markup"));
}

}  // namespace
