// Directories and files: MakeDir, RemoveDir (which never follows a symbolic link out of its tree),
// RemoveFile (never a directory, nothing for an empty path) and the last-error report.
#include "VelTarvoPathUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "QorCheck.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoSystemUtils.h"
#include "agent/agent_test_support.h"

namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(VelTarvoPathUtils::MakeDir(P(made)), S_OK);  // already there
}

TEST(PathUtils, MakeDirFailsWhereNoDirectoryCanBe) {
  agent_test::TempDir dir;
  agent_test::WriteAll(dir / "file", "x");
  EXPECT_TRUE(FAILED(VelTarvoPathUtils::MakeDir(P(dir / "file"))));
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
  fs::create_directory_symlink(outside, tree + "/a/link-to-dir");
  fs::create_symlink(outside + "/keep.txt", tree + "/a/b/link-to-file");
  fs::create_symlink(dir / "missing", tree + "/dangling");

  EXPECT_EQ(VelTarvoPathUtils::RemoveDir(P(tree)), S_OK);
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
  EXPECT_EQ(VelTarvoSystemUtils::RemoveFile(""), S_FALSE);
  EXPECT_EQ(VelTarvoSystemUtils::RemoveFile(dir / "missing"), S_FALSE);

  agent_test::WriteAll(dir / "file", "x");
  EXPECT_TRUE(VelTarvoSystemUtils::Exists(dir / "file"));
  EXPECT_EQ(VelTarvoSystemUtils::RemoveFile(dir / "file"), S_OK);
  EXPECT_FALSE(VelTarvoSystemUtils::Exists(dir / "file"));

  fs::create_directory(dir / "sub");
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
  fs::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_FALSE(VelTarvoSystemUtils::Exists(""));
  EXPECT_TRUE(VelTarvoSystemUtils::Exists(dir / "file"));
  EXPECT_TRUE(VelTarvoSystemUtils::Exists(dir / "dangling"));  // something is there to remove
  EXPECT_FALSE(VelTarvoSystemUtils::Exists(dir / "missing"));
  EXPECT_TRUE(VelTarvoSystemUtils::IsDir(dir.path()));
  EXPECT_FALSE(VelTarvoSystemUtils::IsDir(dir / "file"));
  EXPECT_FALSE(VelTarvoSystemUtils::IsDir(""));
}

TEST(SystemUtils, LogQorGetLastErrorTracesCodeAndText) {
  VelTarvoTraceCapture capture("VelTarvoDetails");
  QorSetLastError(static_cast<HRESULT>(0x80004005u), "document.xml:1: bad markup");
  VelTarvoSystemUtils::LogQorGetLastError(static_cast<HRESULT>(0x80070057u));
  EXPECT_TRUE(capture.Contains("0x80070057"));
  EXPECT_TRUE(capture.Contains("0x80004005"));
  EXPECT_TRUE(capture.Contains("document.xml:1: bad markup"));
}

}  // namespace
