// Building documents from element trees: attribute and child order, text, the optional attributes
// that a bad value leaves out, and the call that ends a build that cannot be made.
#include <gtest/gtest.h>

#include <string>

#include "QorListValQorUnicodeString.h"
#include "VelTarvoXmlElement.h"

namespace {

// Builds documents from VelTarvoXmlElement trees and compares either the serialized text or the
// failure record with what is expected. SetUp creates one DOM builder per test, the test hands it
// to VelTarvoBuildXmlDocument, and Text writes the finished document back out as a string. The
// derived XmlElementFailureTest runs the same path over a table in which a null call marks a build
// that succeeds.
class XmlElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes googletest skip the test body, so no test runs with an unset
    // builder_.
    ASSERT_EQ(CreateQorIXMLDOMDocumentBuilder(builder_, CLSID_XML4C_DOM), S_OK);
  }

  std::string Text(QorIDOMDocument_var& document) {
    QorListValQorUnicodeString none;
    QorUnicodeString text;
    // ASSERT_ macros can only return from void functions, so this helper uses EXPECT_; after a
    // failed write the caller still compares whatever text holds.
    EXPECT_EQ(builder_->Write(document, text, none, none), S_OK);
    return text.str();
  }

  QorIXMLDOMDocumentBuilder_var builder_;
};

TEST_F(XmlElementTest, TreeIsBuiltInOrder) {
  const VelTarvoXmlElement root{
      "response",
      {{"result", "failure"}, {"cname", "saveEx"}, {"cse", ""}},
      "",
      {{"info", {}, "", {{"reason", {}, "a < b & c", {}}}}, {"more", {{"n", "1"}}, "text", {}}}};
  QorIDOMDocument_var document;
  ASSERT_EQ(VelTarvoBuildXmlDocument(builder_, root, document), S_OK);
  EXPECT_EQ(Text(document),
            "<response result=\"failure\" cname=\"saveEx\" cse=\"\"><info><reason>a &lt; b &amp; "
            "c</reason></info><more n=\"1\">text</more></response>");
}

// A value that is not XML text (a control character) or an element name that is not a name.
struct FailureCase {
  const char* label;
  VelTarvoXmlElement root;
  const char* call;  // null: the build succeeds
  const char* element;
  // True when the failing call was making the element's text node, false when it was making the
  // element or setting an attribute.
  bool forText;
  const char* written;  // what a successful build writes
};

class XmlElementFailureTest : public XmlElementTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(XmlElementFailureTest, FirstFailingCallEndsTheBuildAndIsNamed) {
  const FailureCase& c = GetParam();
  QorIDOMDocument_var document;
  VelTarvoXmlBuildFailure failure;
  const HRESULT hr = VelTarvoBuildXmlDocument(builder_, c.root, document, &failure);
  if (c.call == nullptr) {
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(failure.call, nullptr);
    EXPECT_EQ(Text(document), c.written);
    return;
  }
  EXPECT_TRUE(FAILED(hr));
  // A failed build hands out no partial document, even where the root was fine and only a child
  // failed, as with "1bad" under "r".
  EXPECT_FALSE(document);
  // Has to be fatal: the next check builds a std::string from the pointer, which is undefined for
  // null.
  ASSERT_NE(failure.call, nullptr);
  EXPECT_EQ(std::string(failure.call), c.call);
  EXPECT_EQ(failure.element.str(), c.element);
  EXPECT_EQ(failure.forText, c.forText);
}

// The third member of an attribute marks it optional. With it, the bad "code" is skipped and "b"
// after it is still written; without it, the same value ends the build at SetAttribute.
INSTANTIATE_TEST_SUITE_P(
    Builds, XmlElementFailureTest,
    ::testing::Values(FailureCase{"OptionalAttributeLeftOut",
                                  {"r", {{"a", "1"}, {"code", "x\x01y", true}, {"b", "2"}}, "", {}},
                                  nullptr,
                                  "",
                                  false,
                                  "<r a=\"1\" b=\"2\"/>"},
                      FailureCase{"RequiredAttribute",
                                  {"r", {{"a", "1"}, {"code", "x\x01y"}}, "", {}},
                                  "SetAttribute",
                                  "r",
                                  false,
                                  ""},
                      FailureCase{"BadElementName",
                                  {"r", {}, "", {{"1bad", {}, "", {}}}},
                                  "CreateElement",
                                  "1bad",
                                  false,
                                  ""},
                      FailureCase{"BadText",
                                  {"r", {}, "", {{"reason", {}, "x\x02", {}}}},
                                  "CreateTextNode",
                                  "reason",
                                  true,
                                  ""}),
    [](const ::testing::TestParamInfo<FailureCase>& param) {
      // The label becomes part of the test's name, so it must be unique and hold only letters,
      // digits and underscores.
      return std::string(param.param.label);
    });

TEST_F(XmlElementTest, NoBuilderIsRefused) {
  QorIXMLDOMDocumentBuilder_var none;
  QorIDOMDocument_var document;
  VelTarvoXmlBuildFailure failure;
  // The missing builder is reported through the failure record too, under the first call the build
  // would have made.
  EXPECT_EQ(VelTarvoBuildXmlDocument(none, {"r", {}, "", {}}, document, &failure), E_INVALIDARG);
  EXPECT_EQ(std::string(failure.call), "CreateDocument");
}

}  // namespace
