// Operating-system services: the warning box and the process terminator, replaced and restored,
// and the terminator's default (the warning box's default is the system's: posix/ and win32/).
#include "QorOsServices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "scoped_env.h"
#include "scoped_temp_dir.h"
#include "support/os.h"

namespace {

TEST(OsServicesTest, TerminatorGoesToTheReplacementUntilRestored) {
  int code = -1;
  QorProcessTerminator previous =
      QorSetProcessTerminator([&code](int exitCode) { code = exitCode; });
  EXPECT_FALSE(previous);
  QorTerminateCurrentProcess(0);
  EXPECT_EQ(code, 0);
  QorTerminateCurrentProcess(3);
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(QorSetProcessTerminator(nullptr));
}

TEST(OsServicesDeathTest, DefaultTerminatorFlushesAndExitsWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares the file name made here
  // Where the child is a new run of the program (Windows), it finds the parent's file name in
  // the environment it inherits, and makes no directory of its own.
  std::optional<ScopedTempDir> dir;
  std::string captured;
  if (!test_support::GetEnvironment("QOR_TEST_TERMINATOR_OUTPUT", captured)) {
    dir.emplace();
    captured = dir->File("stdout.txt");
  }
  ScopedEnv passed("QOR_TEST_TERMINATOR_OUTPUT", captured.c_str());
  EXPECT_EXIT(
      {
        if (!std::freopen(captured.c_str(), "w", stdout)) std::abort();
        std::fputs("line still in the buffer", stdout);
        QorTerminateCurrentProcess(4);
      },
      ::testing::ExitedWithCode(4), "");
  EXPECT_EQ(ScopedTempDir::ReadAll(captured), "line still in the buffer");
}

}  // namespace
