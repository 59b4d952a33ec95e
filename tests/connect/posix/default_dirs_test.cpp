// The kit's default directories on POSIX: the port-file directory ($XDG_RUNTIME_DIR/tarvo, else
// the home directory's) and the base of request directories ($QorTemp, else the home
// directory's, made 0700 and held to the kit's rule).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "framework/scoped_env.h"
#include "framework/scoped_temp_dir.h"
#include "tarvo/connect/Agent.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/RequestDirectory.h"

namespace kit = tarvo::connect;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DefaultPortFileDirTest, FollowsTheEnvironment) {
  ScopedTempDir home;
  ScopedEnv homeVar("HOME", home.path().c_str());
  struct Case {
    const char* runtime;  // null: unset
    std::string expected;
  };
  const Case cases[] = {
      {"/run/user/1234", "/run/user/1234/tarvo"},
      {nullptr, home.path() + "/.tarvo/run"},
      {"relative/dir", home.path() + "/.tarvo/run"},  // not absolute: not used
  };
  for (const Case& c : cases) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(kit::DefaultPortFileDir(), c.expected) << (c.runtime ? c.runtime : "(unset)");
  }
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1234");
  try {
    kit::FindAgent();  // the default directory does not exist
    ADD_FAILURE() << "found an agent";
  } catch (const kit::NoAgentError& e) {
    EXPECT_NE(std::string(e.what()).find("/run/user/1234/tarvo"), std::string::npos) << e.what();
  }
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
