// The programs' paths on Windows: roots of drives and shares kept whole, the directory above, the
// working directory and the links above a directory resolved by the system, UTF-16 at each call,
// and write access asked of the system.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TarvoAgentProcess.h"
#include "TarvoPaths.h"
#include "framework/scoped_env.h"
#include "framework/scoped_temp_dir.h"
#include "support/os.h"

namespace {

using test_support::JoinPath;

// An end separator counts as part of the path's text in this table, so the three functions must
// agree on where a root stops: "C:\" and "\\server\share\" keep theirs, whatever lies below a root
// loses them.
TEST(WindowsPathTextTest, RootsAreKeptWhole) {
  struct Case {
    const char* path;
    bool absolute;
    // Null leaves the parent unchecked for that row. An empty string is an expectation of its own:
    // no parent is given, because only a root lies above.
    const char* parent;
    const char* withoutEndSeparators;
  };
  const Case cases[] = {
      {"C:\\", true, "", "C:\\"},  // "C:" alone would be drive C's working directory
      {"C:\\Users\\", true, "C:\\Users", "C:\\Users"},
      {"C:\\Users\\me\\Tarvo\\run", true, "C:\\Users\\me\\Tarvo", "C:\\Users\\me\\Tarvo\\run"},
      {"c:/mixed/run//", true, nullptr, "c:/mixed/run"},  // "/" as well as "\\"
      {"C:\\top", true, "", "C:\\top"},                   // the root is never made
      {"\\\\server\\share\\", true, "", "\\\\server\\share\\"},
      {"\\\\server\\share\\dir", true, "", "\\\\server\\share\\dir"},
      {"\\\\server\\share\\dir\\sub\\", true, "\\\\server\\share\\dir\\sub",
       "\\\\server\\share\\dir\\sub"},
      {"\\dir", false, nullptr, "\\dir"},  // on whichever drive the working directory is
      {"C:dir", false, nullptr, "C:dir"},
      {"relative\\dir\\", false, nullptr, "relative\\dir"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TarvoIsAbsolutePath(c.path), c.absolute) << c.path;
    if (c.parent != nullptr) {
      // The parent comes from the untrimmed text: "C:\Users\" gives "C:\Users", the same directory
      // without its separator. A caller who wants the directory above must drop the end separators
      // first.
      EXPECT_EQ(TarvoParentDirectory(c.path), c.parent) << c.path;
    }
    std::string trimmed = c.path;
    TarvoDropEndSeparators(trimmed);
    EXPECT_EQ(trimmed, c.withoutEndSeparators) << c.path;
  }
}

class WindowsPathTest : public ::testing::Test {
 protected:
  ScopedTempDir temp_;
};

TEST_F(WindowsPathTest, ARelativeDirectoryBecomesAbsoluteAndResolved) {
  // A name with letters beyond ASCII passes whole through UTF-16.
  const std::string dir = JoinPath(temp_.path(), "J\xC3\xBCrgen");
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(dir)));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::u8path(temp_.path()));
  std::string absolute, why;
  const bool made = TarvoAbsolutePath("J\xC3\xBCrgen\\", absolute, why);
  // The working directory belongs to the whole process, so it is put back before any ASSERT can
  // leave the test, and before temp_ is removed: Windows does not delete a directory that is some
  // process's working directory.
  std::filesystem::current_path(before);
  ASSERT_TRUE(made) << why;
  EXPECT_TRUE(TarvoIsAbsolutePath(absolute)) << absolute;
  // The last letter of the name shows that the separator given at its end is gone.
  EXPECT_EQ(absolute.back(), 'n') << absolute;
  std::string resolved;
  ASSERT_TRUE(TarvoResolveAbove(absolute, resolved, why)) << why;
  // Compared as directories and not as text, since a resolved path may be spelled differently from
  // the one the test built.
  EXPECT_TRUE(
      std::filesystem::equivalent(std::filesystem::u8path(resolved), std::filesystem::u8path(dir)))
      << resolved << " is not " << dir;
  EXPECT_TRUE(TarvoMayWriteIn(resolved, why)) << why;
}

TEST_F(WindowsPathTest, WhatIsThereAndWhatIsNot) {
  const std::string file = temp_.File("file");
  ScopedTempDir::WriteAll(file, "x");
  const std::string missing = temp_.File("missing");
  // Two kinds of absence: for the second path the directory above is missing too, which Windows
  // reports with a different error code.
  for (const std::string& absent : {missing, JoinPath(missing, "below")}) {
    EXPECT_TRUE(TarvoNothingAt(absent)) << absent;
    EXPECT_FALSE(TarvoPathExists(absent)) << absent;
  }
  for (const std::string& present : {temp_.path(), file}) {
    EXPECT_FALSE(TarvoNothingAt(present)) << present;
    EXPECT_TRUE(TarvoPathExists(present)) << present;
  }
  std::string why, resolved;
  EXPECT_FALSE(TarvoMayWriteIn(missing, why));
  EXPECT_FALSE(why.empty());
  // Emptied so that the next check cannot pass on the reason left by the call before.
  why.clear();
  EXPECT_FALSE(TarvoResolveAbove(JoinPath(missing, "run"), resolved, why));
  EXPECT_FALSE(why.empty());
  // The byte 0xFF occurs nowhere in valid UTF-8, so this name has no UTF-16 form to ask the system
  // about.
  EXPECT_FALSE(TarvoMayWriteIn("not\xFFutf-8", why));
}

TEST(WindowsEnvironmentTest, TheHostsVariablesReachTheSystemsEnvironmentInUtf16) {
  ScopedEnv restore("TARVO_APPS_TEST_VALUE", nullptr);
  ASSERT_TRUE(TarvoSetEnvironment("TARVO_APPS_TEST_VALUE", "C:\\Users\\J\xC3\xBCrgen\\tmp"));
  std::string value;
  ASSERT_TRUE(test_support::GetEnvironment("TARVO_APPS_TEST_VALUE", value));
  EXPECT_EQ(value, "C:\\Users\\J\xC3\xBCrgen\\tmp");
  EXPECT_FALSE(TarvoSetEnvironment("TARVO_APPS_TEST_VALUE", "not\xFFutf-8"));
}

}  // namespace
