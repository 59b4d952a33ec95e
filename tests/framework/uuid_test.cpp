// QorUuid: random version 4 UUIDs in their 36-character lowercase form.
#include "QorUuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Writes a UUID into a buffer prefilled with 'X', so a missing terminator at index 36 shows up,
// and hands the text to the tests for checks of form and uniqueness.
std::string Text(const QorUuid& uuid) {
  char buffer[QorUuid::kTextSize];
  std::memset(buffer, 'X', sizeof buffer);
  uuid.UUID_to_chaine(buffer, 0);
  EXPECT_EQ(buffer[36], '\0');
  return buffer;
}

TEST(UuidTest, TextIsVersion4InLowercase) {
  for (int i = 0; i < 100; ++i) {
    std::string text = Text(QorUuid());
    ASSERT_EQ(text.size(), 36u) << text;
    for (size_t at = 0; at < text.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ(text[at], '-') << text;
      } else {
        EXPECT_TRUE(std::strchr("0123456789abcdef", text[at]) != nullptr) << text;
      }
    }
    EXPECT_EQ(text[14], '4') << text;
    // The two top bits of this digit are fixed at binary 10, which leaves only 8, 9, a and b.
    EXPECT_TRUE(std::strchr("89ab", text[19]) != nullptr) << text;
  }
}

TEST(UuidTest, EachUuidIsNewAndItsTextStable) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(Text(QorUuid()));
  // A set drops duplicates, so one repeated UUID would make it smaller than 1000.
  EXPECT_EQ(seen.size(), 1000u);
  QorUuid one;
  EXPECT_EQ(Text(one), Text(one));
  one.UUID_to_chaine(nullptr, 0);  // refused quietly
}

}  // namespace
