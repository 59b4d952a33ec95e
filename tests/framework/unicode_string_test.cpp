// QorUnicodeString: comparisons, searches, stripping and number conversions.
#include "QorUnicodeString.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

namespace {

// Checks the string class on literal inputs, with tables for comparison and number parsing, where
// the edge cases are many. Operations that return a new string are also checked for leaving their
// operands alone, and failed conversions for leaving their target alone. The tests share no state,
// so they can run in any order.
TEST(UnicodeStringTest, CompareGivesIdenticalNoCaseOrDifferent) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"logout", "logout", QorUnicodeString::kIdentical},
      {"", "", QorUnicodeString::kIdentical},
      {"LogOut", "logout", QorUnicodeString::kEqualNoCase},
      {"VelTarvoClientRegistry", "veltarvoclientregistry", QorUnicodeString::kEqualNoCase},
      {"logout", "logout ", QorUnicodeString::kDifferent},
      {"logout", "login", QorUnicodeString::kDifferent},
      {"a", "", QorUnicodeString::kDifferent},
      // Only ASCII letters fold: "@" and "`" sit next to the letters but are not letters.
      {"@", "`", QorUnicodeString::kDifferent},
      {"[", "{", QorUnicodeString::kDifferent},
      // Non-ASCII bytes compare exactly.
      {"\xC3\xA9", "\xC3\x89", QorUnicodeString::kDifferent},
      {"\xC3\xA9T", "\xC3\xA9t", QorUnicodeString::kEqualNoCase},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QorUnicodeString(c.a).Compare(c.b), c.expected) << c.a << " vs " << c.b;
    // Compared the other way round as well, because the result says how alike the strings are and
    // not which comes first.
    EXPECT_EQ(QorUnicodeString(c.b).Compare(c.a), c.expected) << c.b << " vs " << c.a;
  }
}

TEST(UnicodeStringTest, ConstructionAssignmentAndConcatenation) {
  QorUnicodeString empty;
  EXPECT_TRUE(empty.IsEmpty());
  // The cast selects the constructor that takes a character pointer; a null pointer gives an empty
  // string.
  EXPECT_TRUE(QorUnicodeString(static_cast<const char*>(nullptr)).IsEmpty());

  QorUnicodeString a("dir");
  QorUnicodeString b = a + "/" + QorUnicodeString("file") + ".xml";
  EXPECT_EQ(b, "dir/file.xml");
  EXPECT_EQ(a, "dir");  // operands unchanged
  EXPECT_EQ("<" + a, "<dir");

  // Append changes the string in place and returns it, so the calls chain: "dir" becomes
  // "directory", then "directory!".
  a.Append("ectory").Append("!");
  EXPECT_EQ(a, "directory!");
  EXPECT_NE(a, "directory");
  a = "other";
  EXPECT_STREQ(a.ConvertToChar(), "other");
  EXPECT_STREQ(static_cast<const char*>(a), "other");

  std::ostringstream out;
  out << "[" << b << "]";
  EXPECT_EQ(out.str(), "[dir/file.xml]");
}

TEST(UnicodeStringTest, SearchSubStringFindsFirstOccurrenceAtOrAfterStart) {
  const QorUnicodeString text("<Request>LaunchSeparateProcess</Request>LaunchSeparateProcess");
  // Positions count from 0, and "<Request>" fills 0 to 8, so the first match is at 9. Starting at
  // 10 passes it by: the word ends at 30, the closing tag takes 10 more, and the next match is at
  // 40.
  EXPECT_EQ(text.SearchSubString("LaunchSeparateProcess", 0, 1), 9);
  EXPECT_EQ(text.SearchSubString("LaunchSeparateProcess", 10, 1), 40);
  EXPECT_EQ(text.SearchSubString("launchseparateprocess", 0, 1), -1);  // case-sensitive
  EXPECT_EQ(text.SearchSubString("absent", 0, 1), -1);
  // An empty search text is found at the start position itself. A start below zero or past the end
  // finds nothing.
  EXPECT_EQ(text.SearchSubString("", 3, 1), 3);
  EXPECT_EQ(text.SearchSubString("x", -1, 1), -1);
  EXPECT_EQ(text.SearchSubString("x", 1000, 1), -1);
  EXPECT_EQ(QorUnicodeString().SearchSubString("a", 0, 1), -1);
}

TEST(UnicodeStringTest, StripMode4RemovesEveryBlank) {
  const QorUnicodeString text(" <a>\r\n\tLaunch Separate\tProcess </a>\n");
  // Spaces, tabs, carriage returns and line feeds go from the middle of the text too, not just
  // from its ends.
  EXPECT_EQ(text.Strip(QorUnicodeString::kStripAllBlanks), "<a>LaunchSeparateProcess</a>");
  EXPECT_EQ(text, " <a>\r\n\tLaunch Separate\tProcess </a>\n");  // the original is unchanged
  EXPECT_EQ(QorUnicodeString(" \t\r\n").Strip(4), "");
}

TEST(UnicodeStringTest, LengthsCountCodePointsAndBytes) {
  const QorUnicodeString text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // a, e-acute, euro, emoji
  // The four characters take 1, 2, 3 and 4 bytes in UTF-8, which gives 10 bytes but 4 code points.
  EXPECT_EQ(text.GetLengthInChar(), 4);
  EXPECT_EQ(text.GetLengthInByte(), 10);
  EXPECT_EQ(QorUnicodeString().GetLengthInChar(), 0);
}

TEST(UnicodeStringTest, BuildFromNumWritesDecimalText) {
  QorUnicodeString text("old");
  EXPECT_EQ(text.BuildFromNum(-1), S_OK);
  EXPECT_EQ(text, "-1");
  // INT_MIN is the edge case: its magnitude does not fit in an int, so negating it first would
  // overflow.
  EXPECT_EQ(text.BuildFromNum(INT_MIN, "%d"), S_OK);
  EXPECT_EQ(text, "-2147483648");
  // A refused format leaves the earlier text in place.
  EXPECT_EQ(text.BuildFromNum(4711, "%x"), E_INVALIDARG);
  EXPECT_EQ(text, "-2147483648");
}

TEST(UnicodeStringTest, ConvertToNumAcceptsOnlySignAndDigits) {
  struct Case {
    // A std::string can hold the NUL in the last row, whose 4 bytes are 1, 2, NUL and 3. That
    // literal is in two pieces because "\03" would be read as a single octal escape.
    std::string text;
    bool ok;
    int value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"2000", true, 2000},
      {"+17", true, 17},
      {"-5000", true, -5000},
      {"007", true, 7},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {" 12", false, 0},
      {"12 ", false, 0},
      {"12\n", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"12abc", false, 0},
      {"--1", false, 0},
      {"+-1", false, 0},
      {"1.5", false, 0},
      {std::string("12\0"
                   "3",
                   4),
       false, 0},
  };
  for (const Case& c : cases) {
    // None of the rows expects 42, so finding it afterwards shows that nothing was written.
    int value = 42;
    HRESULT hr = QorUnicodeString(c.text).ConvertToNum(&value, "%d");
    if (c.ok) {
      EXPECT_EQ(hr, S_OK) << "'" << c.text << "'";
      EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    } else {
      EXPECT_EQ(hr, E_FAIL) << "'" << c.text << "'";
      EXPECT_EQ(value, 42) << "'" << c.text << "' must leave the integer unchanged";
    }
  }
}

TEST(UnicodeStringTest, ConvertToNumRefusesBadArguments) {
  EXPECT_EQ(QorUnicodeString("1").ConvertToNum(nullptr), E_INVALIDARG);
  int value = 3;
  // An unsupported format is an argument error, unlike unreadable text, which gives E_FAIL.
  EXPECT_EQ(QorUnicodeString("1").ConvertToNum(&value, "%s"), E_INVALIDARG);
  EXPECT_EQ(value, 3);
}

}  // namespace
