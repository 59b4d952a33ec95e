// The agent's directories and files on Windows: made for their user alone, refused when others
// may write to them, held open so that they cannot be renamed away, files replaced whole and
// stamped by volume and file index, trees removed, non-ASCII paths kept as they are; the claim
// of a port-file directory; the port file itself.
#include <gtest/gtest.h>

// The framework's Windows table first: it fixes HRESULT before the system's headers come.
#include "support/win32/scoped_win32_calls.h"

#include <filesystem>
#include <string>

#include "QorCheck.h"
#include "VelTarvoDirectoryHandle.h"
#include "VelTarvoDirectoryLock.h"
#include "VelTarvoPortFileProbe.h"
#include "agent/agent_test_support.h"
#include "src/VelTarvoPortFile.h"
#include "support/loopback.h"
#include "support/os.h"
#include "win32/QorWin32Text.h"

namespace {

using Kind = VelTarvoDirectoryHandle::Kind;

std::wstring Wide(const std::string& path) {
  std::wstring wide;
  qor_win32::ToUtf16(path, wide);
  return wide;
}

class Win32DirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.path().empty()); }
  agent_test::TempDir root_;
};

TEST_F(Win32DirectoriesTest, AMadeDirectoryIsItsUsersAloneAndKeepsANonAsciiName) {
  const std::string path = root_ / "r\xC3\xA9ponse-\xE6\x97\xA5";  // "réponse-日"
  VelTarvoDirectoryHandle dir;
  ASSERT_EQ(VelTarvoDirectoryHandle::Make(path.c_str(), Kind::kOwn, dir), S_OK)
      << QorGetLastErrorText();
  std::string why;
  EXPECT_TRUE(test_support::IsOwnersAlone(path, why)) << why;
  EXPECT_NE(::GetFileAttributesW(Wide(path).c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(dir.ReplaceFile("Response.xml", "<r/>"), S_OK) << QorGetLastErrorText();
  EXPECT_TRUE(test_support::IsOwnersAlone(path + "\\Response.xml", why)) << why;
}

TEST_F(Win32DirectoriesTest, OpeningRefusesWhatTheRuleRefuses) {
  const std::string open = root_ / "open";
  ASSERT_TRUE(std::filesystem::create_directory(open));
  ASSERT_TRUE(test_support::LetOthersIn(open, true));
  agent_test::WriteAll(root_ / "file", "x");
  struct Case {
    std::string path;
    HRESULT expected;
  };
  const Case cases[] = {
      {open, E_ACCESSDENIED},
      {root_ / "missing", VEL_E_NO_DIRECTORY},
      {root_ / "file", VEL_E_NO_DIRECTORY},
      {root_ / "missing\\below", VEL_E_NO_DIRECTORY},
  };
  for (const Case& c : cases) {
    VelTarvoDirectoryHandle dir;
    EXPECT_EQ(VelTarvoDirectoryHandle::Open(c.path.c_str(), Kind::kGiven, dir), c.expected)
        << c.path << ": " << QorGetLastErrorText();
    EXPECT_FALSE(dir.IsOpen());
  }
  // A file where a directory is to be made is no directory.
  VelTarvoDirectoryHandle made;
  EXPECT_EQ(VelTarvoDirectoryHandle::Make((root_ / "file").c_str(), Kind::kOwn, made),
            E_ACCESSDENIED);
}

TEST_F(Win32DirectoriesTest, AHeldDirectoryCannotBeRenamedAwayOrRemoved) {
  const std::string path = root_ / "held";
  VelTarvoDirectoryHandle dir;
  ASSERT_EQ(VelTarvoDirectoryHandle::Make(path.c_str(), Kind::kOwn, dir), S_OK);
  EXPECT_FALSE(::MoveFileExW(Wide(path).c_str(), Wide(root_ / "moved").c_str(), 0));
  EXPECT_FALSE(::RemoveDirectoryW(Wide(path).c_str()));
  dir = VelTarvoDirectoryHandle();
  EXPECT_TRUE(::MoveFileExW(Wide(path).c_str(), Wide(root_ / "moved").c_str(), 0));
}

TEST_F(Win32DirectoriesTest, AStampNamesTheFileItselfAndGuardsItsRemoval) {
  VelTarvoDirectoryHandle dir;
  ASSERT_EQ(VelTarvoDirectoryHandle::Make((root_ / "d").c_str(), Kind::kOwn, dir), S_OK);
  ASSERT_EQ(dir.ReplaceFile("vutengine.port", "1234\n"), S_OK);
  const QorUnicodeString stamp = dir.FileStamp("vutengine.port");
  ASSERT_FALSE(stamp.IsEmpty());
  EXPECT_EQ(dir.FileStamp("vutengine.port"), stamp);
  std::string content;
  ASSERT_EQ(dir.ReadFile("vutengine.port", 64, content), S_OK);
  EXPECT_EQ(content, "1234\n");
  // Replaced whole, the name leads to another file: the old stamp removes nothing.
  ASSERT_EQ(dir.ReplaceFile("vutengine.port", "5678\n"), S_OK);
  EXPECT_NE(dir.FileStamp("vutengine.port"), stamp);
  EXPECT_EQ(dir.RemoveFileIfStamped("vutengine.port", stamp), S_FALSE);
  EXPECT_EQ(dir.RemoveFileIfStamped("vutengine.port", dir.FileStamp("vutengine.port")), S_OK);
  EXPECT_TRUE(dir.FileStamp("vutengine.port").IsEmpty());
  EXPECT_EQ(dir.RemoveFile("vutengine.port"), S_FALSE);
}

TEST_F(Win32DirectoriesTest, ASubdirectoryTreeIsRemovedWhole) {
  VelTarvoDirectoryHandle dir;
  ASSERT_EQ(VelTarvoDirectoryHandle::Make((root_ / "top").c_str(), Kind::kOwn, dir), S_OK);
  std::filesystem::create_directories(root_ / "top\\work\\deeper");
  agent_test::WriteAll(root_ / "top\\work\\a.xml", "a");
  agent_test::WriteAll(root_ / "top\\work\\deeper\\b.xml", "b");
  ::SetFileAttributesW(Wide(root_ / "top\\work\\a.xml").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(dir.RemoveTree("work"), S_OK) << QorGetLastErrorText();
  EXPECT_FALSE(std::filesystem::exists(root_ / "top\\work"));
  EXPECT_EQ(dir.RemoveTree("work"), S_FALSE);
  // Names that are not a single one of the directory are refused, "\" and ":" included.
  for (const char* name : {"..", "a\\b", "a/b", "c:x", ""}) {
    EXPECT_EQ(dir.RemoveTree(name), E_INVALIDARG) << name;
  }
}

TEST_F(Win32DirectoriesTest, AClaimKeepsEveryOtherClaimantOutUntilItIsLetGo) {
  VelTarvoDirectoryHandle dir;
  ASSERT_EQ(VelTarvoDirectoryHandle::Make((root_ / "run").c_str(), Kind::kOwn, dir), S_OK);
  VelTarvoDirectoryLock first;
  ASSERT_EQ(first.Claim(dir), S_OK) << QorGetLastErrorText();
  VelTarvoDirectoryLock second;
  EXPECT_EQ(second.Claim(dir), VEL_E_DIRECTORY_CLAIMED);
  EXPECT_EQ(second.Holder(), static_cast<long>(::GetCurrentProcessId()));
  EXPECT_FALSE(second.IsHeld());
  first.Release();
  EXPECT_FALSE(std::filesystem::exists(root_ / "run\\vutengine.lock"));
  EXPECT_EQ(second.Claim(dir), S_OK) << QorGetLastErrorText();
  EXPECT_TRUE(second.Directory().IsSameDirectory(dir));
}

TEST_F(Win32DirectoriesTest, APortFileIsWrittenWholeAndServedWhileItsPortIsListenedOn) {
  VelTarvoDirectoryHandle dir;
  ASSERT_EQ(VelTarvoDirectoryHandle::Make((root_ / "ports").c_str(), Kind::kOwn, dir), S_OK);
  int port = 0;
  const int listener = test_support::ListenOnLoopback(0, 1, &port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(VelTarvoWritePortFile(dir, "vutengine.port", port), S_OK) << QorGetLastErrorText();
  int read = 0;
  ASSERT_EQ(VelTarvoReadPortFile(root_ / "ports\\vutengine.port", read), S_OK);
  EXPECT_EQ(read, port);
  EXPECT_TRUE(VelTarvoIsPortFileServed(dir, "vutengine.port"));
  test_support::CloseSocket(listener);
  EXPECT_FALSE(VelTarvoIsPortServed(port));
  EXPECT_EQ(VelTarvoWritePortFile(dir, "a\\b", port), E_INVALIDARG);
}

}  // namespace
