// Check-failure reports and the per-thread last error.
#include "QorCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Captures stderr around the report call, runs the aborting variant in a death test, and sets the
// last error on two threads to show that each keeps its own. The capture must begin before the
// call, since the later checks read only what it collected.
TEST(CheckTest, SysCheckFailureWritesOneLineAndReturns) {
  ::testing::internal::CaptureStderr();
  QorSysCheckFailure("_spiConnection != null", "", "", "", "VelTarvoController.cpp", 42);
  std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("_spiConnection != null"), std::string::npos) << line;
  EXPECT_NE(line.find("VelTarvoController.cpp:42"), std::string::npos) << line;
  ASSERT_FALSE(line.empty());
  // The first newline must also be the last character, so both a second line and a missing newline
  // fail here.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "exactly one line: " << line;
}

TEST(CheckTest, SysCheckFailureToleratesNullTexts) {
  ::testing::internal::CaptureStderr();
  QorSysCheckFailure(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
}

TEST(CheckDeathTest, FatalErrorWritesTheLineAndAborts) {
  EXPECT_DEATH(QorFatalError("invariant", "", "", "", "file.cpp", 7), "invariant.*file.cpp:7");
}

TEST(CheckTest, LastErrorIsPerThread) {
  QorSetLastError(E_FAIL, "cannot open /x");
  std::string otherText = "unset";
  HRESULT otherCode = E_FAIL;
  // Joined at once, so the two captured locals are complete before this thread reads them.
  std::thread([&] {
    otherText = QorGetLastErrorText();
    otherCode = QorGetLastErrorCode();
    QorSetLastError(E_INVALIDARG, "other thread");
  }).join();
  EXPECT_EQ(otherText, "");
  EXPECT_EQ(otherCode, S_OK);
  EXPECT_STREQ(QorGetLastErrorText(), "cannot open /x");
  EXPECT_EQ(QorGetLastErrorCode(), E_FAIL);
  QorSetLastError(S_OK, nullptr);
  EXPECT_STREQ(QorGetLastErrorText(), "");
}

}  // namespace
