// The warning box on POSIX, replaced and restored: the default, with no box of the system's,
// writes one line on standard error.
#include <gtest/gtest.h>

#include <string>

#include "QorOsServices.h"

namespace {

TEST(OsServicesTest, WarningBoxGoesToTheReplacementUntilRestored) {
  std::string seen;
  QorWarningBoxHandler previous = QorSetWarningBoxHandler(
      [&seen](const QorUnicodeString& text, const QorUnicodeString& caption, unsigned int style) {
        seen = caption.str() + "|" + text.str() + "|" + std::to_string(style);
      });
  EXPECT_FALSE(previous) << "the default is reported as an empty handler";
  QorShowWarningBox("Logout refused", "Plexeon Tarvo Client", kQorBoxOk | kQorBoxIconWarning);
  EXPECT_EQ(seen, "Plexeon Tarvo Client|Logout refused|48");

  QorWarningBoxHandler mine = QorSetWarningBoxHandler(nullptr);
  EXPECT_TRUE(mine);
  seen.clear();
  ::testing::internal::CaptureStderr();
  QorShowWarningBox("two\nlines", "Caption", kQorBoxIconWarning);
  std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(line, "Caption: two lines\n");
}

}  // namespace
