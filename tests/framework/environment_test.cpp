// Environment, official variables and sleeping.
#include "QorEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "scoped_env.h"

namespace {

// Sets or unsets a variable for one block, then asks the lookup functions for it inside that
// block. The sleep test stands apart and measures elapsed time.
TEST(EnvironmentTest, QorTempIsTheEnvironmentVariableOrEmpty) {
  {
    ScopedEnv temp("QorTemp", "/run/user/1000/tarvo");
    EXPECT_EQ(QorGetOfficialVariable("QorTemp"), "/run/user/1000/tarvo");
  }
  {
    ScopedEnv temp("QorTemp", nullptr);
    EXPECT_TRUE(QorGetOfficialVariable("QorTemp").IsEmpty());
  }
  EXPECT_TRUE(QorGetOfficialVariable(nullptr).IsEmpty());
}

TEST(EnvironmentTest, GetEnvIsNullOnlyWhenUnset) {
  {
    ScopedEnv unitTest("BRM_ZQT_OUT", "");
    // Set but empty must stay distinct from unset, so the pointer is checked before its text.
    ASSERT_NE(QorGetEnv("BRM_ZQT_OUT"), nullptr);
    EXPECT_STREQ(QorGetEnv("BRM_ZQT_OUT"), "");
  }
  {
    ScopedEnv unitTest("BRM_ZQT_OUT", nullptr);
    EXPECT_EQ(QorGetEnv("BRM_ZQT_OUT"), nullptr);
  }
  EXPECT_EQ(QorGetEnv(nullptr), nullptr);
  EXPECT_EQ(QorGetEnv(""), nullptr);
}

TEST(EnvironmentTest, SleepTakesMilliseconds) {
  auto before = std::chrono::steady_clock::now();
  QorSleep(20);
  // Only a lower bound is checked, because a busy machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
}

}  // namespace
