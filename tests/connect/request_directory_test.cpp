// Private request directories: where they are made, that they are private, and that they go
// (with whatever the agent wrote into them) unless kept.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/scoped_temp_dir.h"
#include "support/files.h"
#include "support/os.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/RequestDirectory.h"

namespace kit = tarvo::connect;

namespace {

using test_support::FileExists;
using test_support::JoinPath;

TEST(RequestDirectoryTest, FreshPrivateAndGoneWithItsContent) {
  ScopedTempDir base;
  std::string path;
  {
    kit::RequestDirectory first(base.path());
    kit::RequestDirectory second(base.path());
    path = first.Path();
    EXPECT_NE(first.Path(), second.Path());
    EXPECT_EQ(path.rfind(JoinPath(base.path(), "request-"), 0), 0u) << path;
    std::string why;
    EXPECT_TRUE(test_support::IsOwnersAlone(path, why)) << why;
    // What the agent leaves: documents, a temporary file, a directory of a command's own.
    ScopedTempDir::WriteAll(JoinPath(path, "Response.xml"), "<r/>");
    const std::string sub = JoinPath(path, "sub");
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(sub)));
    ScopedTempDir::WriteAll(JoinPath(sub, "inner"), "x");
    // A link out of the directory goes, its target stays (where the system makes links).
    ScopedTempDir::WriteAll(base.File("outside"), "keep");
    test_support::MakeSymbolicLink(base.File("outside"), JoinPath(path, "link"));
    test_support::MakeSymbolicLink(base.path(), JoinPath(sub, "dirlink"));
  }
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(ScopedTempDir::ReadAll(base.File("outside")), "keep");
  EXPECT_TRUE(FileExists(base.path()));
}

TEST(RequestDirectoryTest, KeptDirectoriesStayAndCanBeRemovedLater) {
  ScopedTempDir base;
  std::string path;
  {
    kit::RequestDirectory dir(base.path());
    dir.Keep();
    path = dir.Path();
  }
  ASSERT_TRUE(FileExists(path));
  kit::RemoveRequestDirectory(path);
  EXPECT_FALSE(FileExists(path));
  EXPECT_NO_THROW(kit::RemoveRequestDirectory(path));  // gone already: no error
  EXPECT_THROW(kit::RemoveRequestDirectory(""), kit::Error);
  EXPECT_THROW(kit::RemoveRequestDirectory("/"), kit::Error);
}

}  // namespace
