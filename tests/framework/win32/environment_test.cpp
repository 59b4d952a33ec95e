// The environment on Windows: read in UTF-16 and handed out as UTF-8, a value set to nothing still
// set, and a text once handed out still valid when the variable changes.
#include "win32/QorWindows.h"

#include <gtest/gtest.h>

#include <string>

#include "QorEnvironment.h"

namespace {

TEST(Win32EnvironmentTest, ValuesComeAsUtf8AndStayValid) {
  const wchar_t* name = L"QOR_TEST_WIDE_VALUE";
  ASSERT_TRUE(::SetEnvironmentVariableW(name, L"C:\\Users\\J\u00fcrgen\\\u6587\u66f8"));
  const char* first = QorGetEnv("QOR_TEST_WIDE_VALUE");
  ASSERT_NE(first, nullptr);
  const std::string expected = "C:\\Users\\J\xC3\xBCrgen\\\xE6\x96\x87\xE6\x9B\xB8";
  EXPECT_EQ(std::string(first), expected);
  EXPECT_EQ(QorGetOfficialVariable("QOR_TEST_WIDE_VALUE"), expected);

  ASSERT_TRUE(::SetEnvironmentVariableW(name, L"other"));
  EXPECT_STREQ(QorGetEnv("QOR_TEST_WIDE_VALUE"), "other");
  EXPECT_EQ(std::string(first), expected) << "a text handed out changed under its holder";

  ASSERT_TRUE(::SetEnvironmentVariableW(name, L""));
  ASSERT_NE(QorGetEnv("QOR_TEST_WIDE_VALUE"), nullptr);
  EXPECT_STREQ(QorGetEnv("QOR_TEST_WIDE_VALUE"), "");
  ASSERT_TRUE(::SetEnvironmentVariableW(name, nullptr));
  EXPECT_EQ(QorGetEnv("QOR_TEST_WIDE_VALUE"), nullptr);
}

TEST(Win32EnvironmentTest, ALongValueIsReadWhole) {
  const std::wstring wide(5000, L'\u00e9');
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QOR_TEST_LONG_VALUE", wide.c_str()));
  const char* value = QorGetEnv("QOR_TEST_LONG_VALUE");
  ASSERT_NE(value, nullptr);
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(std::string(value), expected);
  ::SetEnvironmentVariableW(L"QOR_TEST_LONG_VALUE", nullptr);
}

}  // namespace
