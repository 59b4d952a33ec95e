// The warning box on Windows: by default the system's MessageBoxW with the text, the caption and
// the style, in UTF-16; when no box can be shown, the line on standard error; a replacement takes
// it until the default is restored. The system's box itself is never shown here: the table
// records it.
#include "win32/QorWindows.h"

#include <gtest/gtest.h>

#include <string>

#include "QorOsServices.h"
#include "support/win32/scoped_win32_calls.h"

namespace {

using test_support::ScopedWin32Calls;

struct Box {
  int shown = 0;
  std::wstring text, caption;
  UINT style = 0;
  int answer = IDOK;  // 0: the box could not be shown
};
Box* gBox = nullptr;

int WINAPI RecordingBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  EXPECT_EQ(owner, nullptr);
  ++gBox->shown;
  gBox->text = text;
  gBox->caption = caption;
  gBox->style = style;
  return gBox->answer;
}

class Win32WarningBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gBox = &box_;
    sys_.table().MessageBoxW = &RecordingBox;
    sys_.Install();
  }
  Box box_;
  ScopedWin32Calls sys_;
};

TEST_F(Win32WarningBoxTest, TheDefaultIsTheSystemsBox) {
  ::testing::internal::CaptureStderr();
  QorShowWarningBox("Logout refused for J\xC3\xBCrgen", "Plexeon Tarvo Client",
                    kQorBoxOk | kQorBoxIconWarning);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(box_.shown, 1);
  EXPECT_EQ(box_.text, L"Logout refused for J\u00fcrgen");
  EXPECT_EQ(box_.caption, L"Plexeon Tarvo Client");
  EXPECT_EQ(box_.style, static_cast<UINT>(MB_OK | MB_ICONWARNING));
}

// No box without a desktop: MessageBoxW gives 0 on Windows, -1 under Wine.
TEST_F(Win32WarningBoxTest, ABoxThatCannotBeShownBecomesALine) {
  for (int answer : {0, -1}) {
    box_.answer = answer;
    box_.shown = 0;
    ::testing::internal::CaptureStderr();
    QorShowWarningBox("two\nlines", "Caption", kQorBoxIconWarning);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Caption: two lines\n") << answer;
    EXPECT_EQ(box_.shown, 1);
  }
}

TEST_F(Win32WarningBoxTest, AReplacementTakesItUntilTheDefaultIsBack) {
  std::string seen;
  QorSetWarningBoxHandler([&seen](const QorUnicodeString& text, const QorUnicodeString& caption,
                                  unsigned int) { seen = caption.str() + "|" + text.str(); });
  QorShowWarningBox("Logout refused", "Plexeon Tarvo Client", kQorBoxOk | kQorBoxIconWarning);
  EXPECT_EQ(seen, "Plexeon Tarvo Client|Logout refused");
  EXPECT_EQ(box_.shown, 0);
  EXPECT_TRUE(QorSetWarningBoxHandler(nullptr));
  QorShowWarningBox("again", "Caption", kQorBoxOk);
  EXPECT_EQ(box_.shown, 1);
}

}  // namespace
