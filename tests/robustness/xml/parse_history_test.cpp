// A parse depends on its own document only: what the same thread parsed before (an XML 1.1
// document, a refused DOCTYPE, a broken document, another encoding) never changes whether a later
// document is accepted or what it reads as. Found by the command-document fuzz target: after an
// XML 1.1 document, a later document without a declaration was read by the 1.1 rules, so a
// control-character reference that XML 1.0 forbids was accepted, and the text written back (as
// version 1.0) could not be parsed again.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "framework/xml_test_base.h"

namespace {

struct Outcome {
  HRESULT hr = E_FAIL;
  std::string written;  // the document written back, when it parsed

  bool operator==(const Outcome& other) const { return hr == other.hr && written == other.written; }
};

class ParseHistoryTest : public XmlTestBase {
 protected:
  Outcome Parse(const std::string& text) const {
    Outcome outcome;
    QorIDOMDocument_var document;
    outcome.hr = ParseText(text, document);
    if (SUCCEEDED(outcome.hr)) outcome.written = WriteText(document);
    return outcome;
  }
  // The outcome on a thread that has parsed nothing before.
  Outcome ParseOnFreshThread(const std::string& text) const {
    Outcome outcome;
    std::thread([&] { outcome = Parse(text); }).join();
    return outcome;
  }
};

// Documents parsed first, each leaving a different trace in a parser that kept state.
const char* const kEarlier[] = {
    "<?xml version=\"1.1\"?><command cname=\"a&#x2;b\">x\xC2\x85y</command>",
    "<?xml version=\"1.1\" encoding=\"UTF-8\" standalone=\"yes\"?><c/>",
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><c a=\"caf\xE9\"/>",
    "<!DOCTYPE c [<!ENTITY e \"x\">]><c a=\"&e;\"/>",
    "<?xml version=\"1.1\"?><c><unclosed></c>",
    "<c xmlns:t=\"urn:t\" t:a=\"1\"/>",
};

// Documents parsed afterwards; the first two are refused or read differently by the 1.1 rules.
const char* const kLater[] = {
    "<command cname=\"a&#x2;b\"/>",
    "<command cname=\"x\xC2\x85y\">p\xC2\x85q\xE2\x80\xA8r</command>",
    "<?xml version=\"1.0\"?><command cname=\"a&#x2;b\"/>",
    "<command cname=\"caf\xC3\xA9\" cse=\"NX\"><info><filelist/></info></command>",
    "<c a=\"&e;\"/>",
};

TEST_F(ParseHistoryTest, LaterDocumentParsesAsOnAFreshThread) {
  for (const char* later : kLater) {
    const Outcome alone = ParseOnFreshThread(later);
    for (const char* earlier : kEarlier) {
      Parse(earlier);
      EXPECT_EQ(Parse(later), alone) << "after: " << earlier << "\nparsing: " << later;
    }
  }
}

TEST_F(ParseHistoryTest, Xml10ControlCharacterReferenceIsRefusedAfterAnXml11Document) {
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText("<?xml version=\"1.1\"?><c a=\"&#x2;\"/>", document), S_OK);
  EXPECT_EQ(ParseText("<c a=\"&#x2;\"/>", document), E_FAIL);
  EXPECT_EQ(document, nullptr);
}

}  // namespace
