// Operating-system services: the warning box and the process terminator, replaced and restored,
// and their defaults.
#include "QorOsServices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "scoped_temp_dir.h"

namespace {

// The replaceable services are swapped for lambdas that record what reaches them, driven through
// the public calls, then put back with nullptr. A setter returns the handler it displaces, so its
// result shows whether a replacement was installed. The default terminator ends the calling
// process, so it is tried in a death test's child, and the parent reads what the child left in a
// file.
TEST(OsServicesTest, WarningBoxGoesToTheReplacementUntilRestored) {
  std::string seen;
  QorWarningBoxHandler previous = QorSetWarningBoxHandler(
      [&seen](const QorUnicodeString& text, const QorUnicodeString& caption, unsigned int style) {
        seen = caption.str() + "|" + text.str() + "|" + std::to_string(style);
      });
  EXPECT_FALSE(previous) << "the default is reported as an empty handler";
  // The two style flags combine to 48, the number the handler writes after the last bar.
  QorShowWarningBox("Logout refused", "Plexeon Tarvo Client", kQorBoxOk | kQorBoxIconWarning);
  EXPECT_EQ(seen, "Plexeon Tarvo Client|Logout refused|48");

  // The lambda holds a reference to a local string, so it must be uninstalled before the test
  // returns.
  QorWarningBoxHandler mine = QorSetWarningBoxHandler(nullptr);
  EXPECT_TRUE(mine);
  seen.clear();
  ::testing::internal::CaptureStderr();
  QorShowWarningBox("two\nlines", "Caption", kQorBoxIconWarning);
  std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(line, "Caption: two lines\n");
}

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
  ScopedTempDir dir;
  const std::string captured = dir.File("stdout.txt");
  EXPECT_EXIT(
      {
        if (!std::freopen(captured.c_str(), "w", stdout)) std::abort();
        std::fputs("line still in the buffer", stdout);
        QorTerminateCurrentProcess(4);
      },
      ::testing::ExitedWithCode(4), "");
  // Output to a file is normally fully buffered and this text has no newline, so it reaches the
  // file only if the terminator flushes stdout before exiting.
  EXPECT_EQ(ScopedTempDir::ReadAll(captured), "line still in the buffer");
}

}  // namespace
