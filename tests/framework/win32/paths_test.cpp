// Paths the Windows way: joined with "\", split at either separator, a root (a drive, a share, the
// current drive's) kept with its separator; search lists separated by ";".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QorFiles.h"
#include "QorMsgCatalog.h"
#include "framework/scoped_env.h"

namespace {

TEST(PathsTest, MakePathJoinsWithExactlyOneBackslash) {
  struct Case {
    const char* dir;
    const char* file;
    const char* expected;
  };
  // Separators at the end of the directory and at the start of the file are reduced to one. An
  // existing "/" is kept rather than turned round, and "\\/Response.xml" loses all three of its
  // leading ones. An empty directory adds no separator, while an empty file still leaves "dir\".
  const Case cases[] = {
      {"C:\\Users\\a\\req", "Response.xml", "C:\\Users\\a\\req\\Response.xml"},
      {"C:\\Users\\a\\req\\", "Response.xml", "C:\\Users\\a\\req\\Response.xml"},
      {"C:/Users/a/req/", "Response.xml", "C:/Users/a/req/Response.xml"},
      {"C:\\req", "\\\\/Response.xml", "C:\\req\\Response.xml"},
      {"C:\\", "Windows", "C:\\Windows"},
      {"\\\\server\\share", "f.xml", "\\\\server\\share\\f.xml"},
      {"", "Response.xml", "Response.xml"},
      {"dir", "", "dir\\"},
      {"dir", "sub\\file", "dir\\sub\\file"},
      {"C:\\Users\\J\xC3\xBCrgen", "\xE6\x96\x87\xE6\x9B\xB8.xml",
       "C:\\Users\\J\xC3\xBCrgen\\\xE6\x96\x87\xE6\x9B\xB8.xml"},
  };
  for (const Case& c : cases) {
    QorUnicodeString dir(c.dir), file(c.file);
    QorUnicodeString* out = nullptr;
    ASSERT_EQ(QorMakePath(&dir, &file, &out), S_OK) << c.dir << " + " << c.file;
    // QorMakePath hands its result over through the out pointer, and the caller has to delete it.
    std::unique_ptr<QorUnicodeString> joined(out);
    EXPECT_EQ(*joined, c.expected) << c.dir << " + " << c.file;
  }
}

TEST(PathsTest, SplitPathKeepsTheRootWithItsSeparator) {
  struct Case {
    const char* path;
    const char* dir;
    const char* file;
  };
  // The split is at the last separator of either kind, which is dropped unless the directory is a
  // root: "C:\req\cmd.xml" gives "C:\req", but "C:\cmd.xml" gives "C:\". "C:cmd.xml" has no
  // separator, so all of it is the file.
  const Case cases[] = {
      {"C:\\req\\cmd.xml", "C:\\req", "cmd.xml"},
      {"C:/req/cmd.xml", "C:/req", "cmd.xml"},
      {"C:\\req/sub\\cmd.xml", "C:\\req/sub", "cmd.xml"},
      {"C:\\cmd.xml", "C:\\", "cmd.xml"},
      {"C:cmd.xml", "", "C:cmd.xml"},
      {"\\cmd.xml", "\\", "cmd.xml"},
      {"\\\\server\\share\\cmd.xml", "\\\\server\\share\\", "cmd.xml"},
      {"\\\\server\\share\\d\\cmd.xml", "\\\\server\\share\\d", "cmd.xml"},
      {"req\\", "req", ""},
      {"cmd.xml", "", "cmd.xml"},
  };
  for (const Case& c : cases) {
    // Both outputs start filled, so the cases that expect an empty part prove that it is cleared.
    QorUnicodeString path(c.path), dir("stale"), file("stale");
    EXPECT_EQ(QorSplitPathEx(&path, dir, file), S_OK);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
}

// A catalogue is a name, never a path, with either separator; the directories of QOR_MSG_PATH are
// separated by ";", since ":" follows a drive letter.
TEST(PathsTest, CatalogueNamesAndSearchListsTakeTheWindowsSeparators) {
  for (const char* sneaky : {"..\\evil", "sub/evil", "C:\\evil"}) {
    EXPECT_EQ(QorMsgCatalog::BuildMessage(sneaky, "K", nullptr, 0, "refused"), "refused") << sneaky;
  }
  // The empty entries, between the two semicolons and after the last, are skipped, while the
  // trailing backslash of the second directory is kept.
  ScopedEnv path("QOR_MSG_PATH", "C:\\one;;D:\\two\\;");
  const std::vector<std::string> dirs = QorMsgCatalog::SearchDirectories();
  // More directories may follow those of the variable, so only a minimum is required. It is an
  // ASSERT because the lines below index the list.
  ASSERT_GE(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], "C:\\one");
  EXPECT_EQ(dirs[1], "D:\\two\\");
}

}  // namespace
