// The keys of each controller's two shared-memory areas: a fresh UUID per controller, or the fixed
// names of the unit-test harness when "BRM_ZQT_OUT" was set as the library was loaded.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoController.h"
#include "framework/scoped_env.h"
#include "gtest/gtest.h"

extern char** environ;

namespace {

constexpr char kChildMark[] = "TARVO_CONTROLLER_HARNESS_CHILD";

struct Keys {
  std::string fcs, mcs;
};

// The keys that a controller of this name stores in its client context.
Keys KeysOfAController(const char* threadName, VelTarvoClientContextAdapter* mainContext) {
  auto* context = new VelTarvoClientContextAdapter(*mainContext);
  Keys keys;
  {
    VelTarvoController controller(threadName, static_cast<VelITarvoClientContext*>(context), -1);
    keys = {context->GetShmKeyForFCS().str(), context->GetShmKeyForMCS().str()};
  }
  context->Release();
  return keys;
}

TEST(ControllerSharedMemoryKeys, EachControllerHasKeysOfItsOwnThatDifferOnlyInTheirSuffix) {
  // Set after the library was loaded: it changes nothing.
  ScopedEnv harness("BRM_ZQT_OUT", "1");
  auto* context = new VelTarvoClientContextAdapter;
  const Keys first = KeysOfAController("ControllerMainThread", context);
  const Keys second = KeysOfAController("ControllerMainThread", context);
  context->Release();

  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  for (const Keys& keys : {first, second}) {
    ASSERT_EQ(keys.fcs.size(), 40u) << keys.fcs;
    EXPECT_TRUE(std::regex_match(keys.fcs.substr(0, 36), uuid)) << keys.fcs;
    EXPECT_EQ(keys.fcs.substr(36), "_FCS");
    EXPECT_EQ(keys.mcs, keys.fcs.substr(0, 36) + "_MCS");
  }
  EXPECT_NE(first.fcs, second.fcs);
}

// Runs in a child process of this test program, started with the variable set.
void CheckHarnessKeys() {
  auto* context = new VelTarvoClientContextAdapter;
  const Keys first = KeysOfAController("ControllerMainThread", context);
  const Keys second = KeysOfAController("ControllerMainThread", context);
  context->Release();
  for (const Keys& keys : {first, second}) {
    EXPECT_EQ(keys.fcs, "Global\\FCS0987_SharedMemoryKey");
    EXPECT_EQ(keys.mcs, "Global\\MCS0123_SharedMemoryKey");
  }
}

TEST(ControllerSharedMemoryKeys, HarnessVariableSetAtLoadGivesTheFixedNames) {
  if (::getenv(kChildMark)) return CheckHarnessKeys();

  const std::string self = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                       "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::vector<std::string> environment = {std::string(kChildMark) + "=1", "BRM_ZQT_OUT=1"};
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = self;
  char* argv[] = {program.data(), filter.data(), nullptr};

  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the harness keys were not the fixed names";
}

}  // namespace
