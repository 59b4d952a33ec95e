// The kit's default directories on Windows: under %LOCALAPPDATA%\Tarvo, the port files in "run"
// and request directories in "tmp" (unless QorTemp names the agent's), made for this user alone
// and held to the kit's rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/scoped_env.h"
#include "framework/scoped_temp_dir.h"
#include "support/os.h"
#include "tarvo/connect/Agent.h"
#include "tarvo/connect/Errors.h"
#include "tarvo/connect/RequestDirectory.h"

namespace kit = tarvo::connect;

namespace {

using test_support::JoinPath;

TEST(DefaultPortFileDirTest, FollowsLocalAppData) {
  ScopedTempDir local;
  {
    // The temporary directory is empty, so Tarvo\run can be named but not searched. The error must
    // carry the full path, so that a user sees where the kit looked.
    ScopedEnv appData("LOCALAPPDATA", local.path().c_str());
    EXPECT_EQ(kit::DefaultPortFileDir(), JoinPath(local.path(), "Tarvo\\run"));
    try {
      kit::FindAgent();  // the default directory does not exist
      ADD_FAILURE() << "found an agent";
    } catch (const kit::NoAgentError& e) {
      EXPECT_NE(std::string(e.what()).find(JoinPath(local.path(), "Tarvo\\run")), std::string::npos)
          << e.what();
    }
  }
  // nullptr stands for a variable that is not set. A relative path is treated the same way: no
  // default directory, the reason kNoDirectory and the same message.
  for (const char* unusable : {static_cast<const char*>(nullptr), "relative\\dir"}) {
    ScopedEnv appData("LOCALAPPDATA", unusable);
    EXPECT_EQ(kit::DefaultPortFileDir(), "");
    try {
      kit::FindAgent();
      ADD_FAILURE() << "found an agent";
    } catch (const kit::NoAgentError& e) {
      EXPECT_EQ(e.Reason(), kit::NoAgentReason::kNoDirectory);
      EXPECT_NE(std::string(e.what()).find("LOCALAPPDATA is not set"), std::string::npos)
          << e.what();
    }
  }
}

TEST(RequestDirectoryTest, TheDefaultBaseIsQorTempElseAPrivateOneInLocalAppData) {
  ScopedTempDir local;
  ScopedEnv appData("LOCALAPPDATA", local.path().c_str());
  {
    ScopedTempDir agentTemp;
    // LOCALAPPDATA is set as well at this point, so this shows that QorTemp wins when both are
    // there.
    ScopedEnv temp("QorTemp", agentTemp.path().c_str());
    EXPECT_EQ(kit::DefaultRequestBase(), agentTemp.path());
  }
  ScopedEnv temp("QorTemp", nullptr);
  const std::string base = JoinPath(local.path(), "Tarvo\\tmp");
  EXPECT_EQ(kit::DefaultRequestBase(), base);
  {
    // Constructing it creates the missing levels too. The checks stay inside this block because
    // the request directory is removed together with the object.
    kit::RequestDirectory dir;
    EXPECT_NE(dir.Path().find("request-"), std::string::npos) << dir.Path();
    // Each of the three levels is checked, not just the innermost one.
    for (const std::string& made : {JoinPath(local.path(), "Tarvo"), base, dir.Path()}) {
      std::string why;
      EXPECT_TRUE(test_support::IsOwnersAlone(made, why)) << why;
    }
  }
  // Others may read it, never write to it.
  ASSERT_TRUE(test_support::LetOthersIn(base, false));
  // The base exists by now, so this shows that an existing base is accepted while others can only
  // read it; the next attempt, with write access granted, must fail.
  EXPECT_NO_THROW(kit::RequestDirectory());
  ASSERT_TRUE(test_support::LetOthersIn(base, true));
  try {
    kit::RequestDirectory dir;
    ADD_FAILURE() << "made in a directory others may write to";
  } catch (const kit::Error& e) {
    EXPECT_NE(std::string(e.what()).find("others may write to it"), std::string::npos) << e.what();
  }
  // QorTemp is still unset here, so with LOCALAPPDATA gone too there is no base left to choose.
  ScopedEnv unset("LOCALAPPDATA", nullptr);
  try {
    kit::RequestDirectory dir;
    ADD_FAILURE() << "made without a place";
  } catch (const kit::Error& e) {
    EXPECT_NE(std::string(e.what()).find("set QorTemp or LOCALAPPDATA"), std::string::npos)
        << e.what();
  }
}

TEST(RequestDirectoryTest, ABaseWithNonAsciiLettersServesAndIsLeftClean) {
  ScopedTempDir outer;
  // The bytes are UTF-8. u8path below says so explicitly, since on Windows a path made from plain
  // chars is read in the active code page.
  const std::string base = JoinPath(outer.path(), "J\xC3\xBCrgen \xE6\x96\x87\xE6\x9B\xB8");
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(base)));
  std::string path;
  {
    kit::RequestDirectory dir(base);
    path = dir.Path();
    // A file in the directory, with a non-ASCII name of its own, means that the cleanup has to
    // delete contents and not just an empty directory.
    ScopedTempDir::WriteAll(JoinPath(path, "Antwort-\xE2\x82\xAC.xml"), "<r/>");
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(path)));
  // Only the request directory goes; the base, which the caller made, stays and is empty.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(base)));
}

}  // namespace
