// Private request directories: where they are made, that they are private, and that they go
// (with whatever the agent wrote into them) unless kept.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/scoped_env.h"
#include "framework/scoped_temp_dir.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/RequestDirectory.h"

namespace kit = tarvo::connect;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TEST(RequestDirectoryTest, FreshPrivateAndGoneWithItsContent) {
  ScopedTempDir base;
  std::string path;
  {
    kit::RequestDirectory first(base.path());
    kit::RequestDirectory second(base.path());
    path = first.Path();
    EXPECT_NE(first.Path(), second.Path());
    EXPECT_EQ(path.rfind(base.path() + "/request-", 0), 0u) << path;
    EXPECT_EQ(ModeOf(path), 0700u);
    // What the agent leaves: documents, a temporary file, a directory of a command's own.
    ScopedTempDir::WriteAll(path + "/Response.xml", "<r/>");
    ASSERT_EQ(mkdir((path + "/sub").c_str(), 0700), 0);
    ScopedTempDir::WriteAll(path + "/sub/inner", "x");
    // A link out of the directory goes, its target stays.
    ScopedTempDir::WriteAll(base.File("outside"), "keep");
    ASSERT_EQ(symlink(base.File("outside").c_str(), (path + "/link").c_str()), 0);
    ASSERT_EQ(symlink(base.path().c_str(), (path + "/sub/dirlink").c_str()), 0);
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(ScopedTempDir::ReadAll(base.File("outside")), "keep");
  EXPECT_TRUE(Exists(base.path()));
}

TEST(RequestDirectoryTest, KeptDirectoriesStayAndCanBeRemovedLater) {
  ScopedTempDir base;
  std::string path;
  {
    kit::RequestDirectory dir(base.path());
    dir.Keep();
    path = dir.Path();
  }
  ASSERT_TRUE(Exists(path));
  kit::RemoveRequestDirectory(path);
  EXPECT_FALSE(Exists(path));
  EXPECT_NO_THROW(kit::RemoveRequestDirectory(path));  // gone already: no error
  EXPECT_THROW(kit::RemoveRequestDirectory(""), kit::Error);
  EXPECT_THROW(kit::RemoveRequestDirectory("/"), kit::Error);
}

TEST(RequestDirectoryTest, TheDefaultBaseIsQorTempElseAPrivateOneAtHome) {
  ScopedTempDir home;
  ScopedEnv homeVar("HOME", home.path().c_str());
  {
    ScopedTempDir agentTemp;
    ScopedEnv temp("QorTemp", agentTemp.path().c_str());
    EXPECT_EQ(kit::DefaultRequestBase(), agentTemp.path());
    kit::RequestDirectory dir;
    EXPECT_EQ(dir.Path().rfind(agentTemp.path() + "/", 0), 0u) << dir.Path();
  }
  ScopedEnv temp("QorTemp", nullptr);
  EXPECT_EQ(kit::DefaultRequestBase(), home.path() + "/.tarvo/tmp");
  {
    kit::RequestDirectory dir;
    EXPECT_EQ(ModeOf(home.path() + "/.tarvo"), 0700u);
    EXPECT_EQ(ModeOf(home.path() + "/.tarvo/tmp"), 0700u);
  }
  // The home default may be read by others (the usual umask makes 0755), never written by them.
  ASSERT_EQ(chmod((home.path() + "/.tarvo/tmp").c_str(), 0755), 0);
  EXPECT_NO_THROW(kit::RequestDirectory());
  ASSERT_EQ(chmod((home.path() + "/.tarvo/tmp").c_str(), 0775), 0);
  try {
    kit::RequestDirectory dir;
    ADD_FAILURE() << "made in a directory the group may write to";
  } catch (const kit::Error& e) {
    EXPECT_NE(std::string(e.what()).find("the group or others may write to it"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(kit::RequestDirectory(home.File("no/such/base")), kit::Error);
}

}  // namespace
