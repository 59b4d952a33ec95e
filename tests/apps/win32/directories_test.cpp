// The programs' directories on Windows: the agent's defaults under %LOCALAPPDATA%\Tarvo, made for
// the user alone with the directory above them; directories named by a flag made absolute and
// resolved; the one rule (others may read, never write) for the agent's own and for the one
// tarvo-connect names for a secondary listener.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TarvoAgentDirectories.h"
#include "TarvoDirectories.h"
#include "framework/scoped_env.h"
#include "framework/scoped_temp_dir.h"
#include "support/os.h"

namespace {

using test_support::JoinPath;

class WindowsDirectoriesTest : public ::testing::Test {
 protected:
  std::string Made(const std::string& name) {
    const std::string dir = temp_.File(name);
    EXPECT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(dir))) << dir;
    return dir;
  }
  ScopedTempDir temp_;
  VelTarvoDirectoryHandle opened_;
};

TEST_F(WindowsDirectoriesTest, TheDefaultsLieInLocalAppDataAndAreMadeForTheUserAlone) {
  ScopedEnv appData("LOCALAPPDATA", temp_.path().c_str());
  const std::string run = JoinPath(temp_.path(), "Tarvo\\run");
  EXPECT_EQ(TarvoDefaultPortFileDir(), run);
  EXPECT_EQ(TarvoDefaultTempDir(), JoinPath(temp_.path(), "Tarvo\\tmp"));
  std::string error;
  ASSERT_TRUE(TarvoEnsureOwnDirectory(run, opened_, error)) << error;
  for (const std::string& made : {JoinPath(temp_.path(), "Tarvo"), run}) {
    std::string why;
    EXPECT_TRUE(test_support::IsOwnersAlone(made, why)) << made << ": " << why;
  }
  EXPECT_TRUE(TarvoEnsureOwnDirectory(run, opened_, error)) << error;  // again: fine
  // Without LOCALAPPDATA there is no default, and the advice names the variable.
  appData.Set(nullptr);
  EXPECT_EQ(TarvoDefaultPortFileDir(), "");
  EXPECT_FALSE(TarvoEnsureOwnDirectory(TarvoDefaultPortFileDir(), opened_, error));
  EXPECT_NE(error.find("set LOCALAPPDATA"), std::string::npos) << error;
}

TEST_F(WindowsDirectoriesTest, OthersMayReadButNeverWrite) {
  const std::string readable = Made("others-read");
  ASSERT_TRUE(test_support::LetOthersIn(readable, false));
  const std::string writable = Made("others-write");
  ASSERT_TRUE(test_support::LetOthersIn(writable, true));
  const std::string file = temp_.File("file");
  ScopedTempDir::WriteAll(file, "x");
  struct Case {
    std::string path;
    const char* reason;  // empty: accepted
  };
  const Case cases[] = {{Made("own"), ""},
                        {readable, ""},
                        {writable, "others may write to it"},
                        {file, "not a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const bool accepted = c.reason[0] == '\0';
    std::string error;
    EXPECT_EQ(TarvoEnsureOwnDirectory(c.path, opened_, error), accepted) << error;
    if (!accepted) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::string named = c.path;
    error.clear();
    EXPECT_EQ(TarvoEnsureNamedOwnDirectory(named, opened_, error), accepted) << error;
    if (!accepted) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::string connectors = c.path;
    error.clear();
    EXPECT_EQ(TarvoEnsureUsableDirectory(connectors, error), accepted) << error;
    if (!accepted) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

// A directory named by a flag: made when missing (not its parent), given in its absolute form
// without a separator at its end, whatever letters its name has.
TEST_F(WindowsDirectoriesTest, ANamedDirectoryIsMadeAndBecomesAbsolute) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::u8path(temp_.path()));
  std::string agents = "J\xC3\xBCrgen-run\\";
  std::string connectors = "connectors";
  std::string missingParent = "no\\such\\parent";
  std::string agentsError, connectorsError, missingError;
  const bool agentsMade = TarvoEnsureNamedOwnDirectory(agents, opened_, agentsError);
  const bool connectorsMade = TarvoEnsureUsableDirectory(connectors, connectorsError);
  const bool missingMade = TarvoEnsureNamedOwnDirectory(missingParent, opened_, missingError);
  std::filesystem::current_path(before);
  ASSERT_TRUE(agentsMade) << agentsError;
  ASSERT_TRUE(connectorsMade) << connectorsError;
  EXPECT_FALSE(missingMade);
  EXPECT_NE(missingError.find("no\\such\\parent"), std::string::npos) << missingError;
  for (const auto& [made, name] : {std::make_pair(agents, std::string("J\xC3\xBCrgen-run")),
                                   std::make_pair(connectors, std::string("connectors"))}) {
    EXPECT_EQ(made.substr(made.size() - name.size()), name) << made;
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(made),
                                            std::filesystem::u8path(temp_.File(name))))
        << made;
    std::string why;
    EXPECT_TRUE(test_support::IsOwnersAlone(made, why)) << made << ": " << why;
  }
}

}  // namespace
