// The parser's limits: a document larger than 16 MiB, or with more than 1,000,000 nodes, is
// refused with a reason instead of being built (a DOM node takes a few hundred bytes, so a 50 MB
// file list took more than 1 GiB per parse, and the listener and the request processor both parse
// a command document). Documents within the limits, deep ones included, parse as before.
#include <gtest/gtest.h>

#include <string>

#include "framework/xml_test_base.h"

namespace {

std::string Elements(const char* element, long count) {
  std::string text = "<c>";
  text.reserve(static_cast<std::size_t>(count) * std::char_traits<char>::length(element) + 8);
  for (long i = 0; i < count; ++i) text += element;
  return text + "</c>";
}

struct LimitCase {
  const char* what;
  std::string document;
  bool accepted;
  const char* reason;  // part of the refusal's text
};

class DocumentLimitsTest : public XmlTestBase {};

TEST_F(DocumentLimitsTest, DocumentsBeyondTheLimitsAreRefusedWithAReason) {
  const LimitCase cases[] = {
      {"one node under the limit", Elements("<a/>", 999999), true, ""},
      {"elements over the limit", Elements("<a/>", 1000001), false, "more than 1000000 nodes"},
      {"attributes count as nodes", Elements("<a x='1'/>", 500001), false, "1000000 nodes"},
      {"texts count as nodes", Elements("<a>t</a>", 500001), false, "1000000 nodes"},
      {"comments count as nodes", Elements("<!---->", 1000001), false, "1000000 nodes"},
      {"a text just under 16 MiB", "<c>" + std::string(16 * 1024 * 1024 - 8, 'x') + "</c>", true,
       ""},
      {"a text over 16 MiB", "<c>" + std::string(16 * 1024 * 1024, 'x') + "</c>", false,
       "larger than 16 MiB"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    QorIDOMDocument_var document;
    const HRESULT hr = ParseText(c.document, document);
    EXPECT_EQ(SUCCEEDED(hr), c.accepted);
    EXPECT_EQ(document != nullptr, c.accepted);
    if (!c.accepted) {
      EXPECT_NE(std::string(QorGetLastErrorText()).find(c.reason), std::string::npos)
          << QorGetLastErrorText();
    }
  }
}

TEST_F(DocumentLimitsTest, AFileOverTheLimitIsRefusedBeforeItIsRead) {
  const std::string path =
      WriteFile("big.xml", "<c>" + std::string(17 * 1024 * 1024, 'x') + "</c>");
  QorIDOMDocument_var document;
  EXPECT_EQ(ParseFile(path, document), E_FAIL);
  EXPECT_EQ(document, nullptr);
  EXPECT_NE(std::string(QorGetLastErrorText()).find("larger than 16 MiB"), std::string::npos)
      << QorGetLastErrorText();
}

TEST_F(DocumentLimitsTest, AParseRefusedHalfWayLeavesTheNextParseSound) {
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText(Elements("<a/>", 1000001), document), E_FAIL);
  ASSERT_EQ(ParseText("<c a=\"1\"><d/></c>", document), S_OK);
  EXPECT_EQ(WriteText(document), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c a=\"1\"><d/></c>");
}

}  // namespace
