// Thin requests resolved to command-document paths (and refused when they would name anything
// but a file inside their directory), the transient login values, and the DO service's port file.
#include "VelTarvoClientUtils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "QorListValQorUnicodeString.h"
#include "VelTarvoClientTrace.h"
#include "agent/agent_test_support.h"

namespace {

class ClientUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps gtest from running the test body, so no test goes on with a null
    // factory or builder.
    ASSERT_EQ(CreateQorIXMLSAX2Factory(factory_, CLSID_XML4C_SAX), S_OK);
    ASSERT_EQ(CreateQorIXMLDOMDocumentBuilder(builder_, CLSID_XML4C_DOM), S_OK);
  }

  HRESULT Resolve(const std::string& thinRequest, QorUnicodeString& path, QorUnicodeString& dir) {
    // Both outputs start with a leftover value, so a test that finds them empty afterwards has
    // proved that the call cleared them.
    path = "stale";
    dir = "stale";
    return VelTarvoClientUtils::ParseThinReqToBuildActualReqPath(factory_, builder_, thinRequest,
                                                                 path, dir);
  }

  // Gives a null handle when the text cannot be parsed, so callers assert on the result before
  // they use it.
  QorIDOMElement_var Root(const std::string& xml) {
    QorIXMLInputSource_var source;
    QorIDOMDocument_var document;
    QorIDOMElement_var root;
    // Parallel lists: the name and the value at the same position make up one parser setting.
    QorListValQorUnicodeString names, values;
    names.Append("QorDoValidation");
    values.Append("false");
    // The && keeps Parse from running without a source, and document is used only after both calls
    // have succeeded.
    if (SUCCEEDED(factory_->CreateInputSourceFromString(xml, "test", source)) &&
        SUCCEEDED(builder_->Parse(source, document, names, values, QorIXMLEntityResolver_var(),
                                  QorIXMLErrorHandler_var()))) {
      document->GetDocumentElement(root);
    }
    return root;
  }

  QorIXMLSAX2Factory_var factory_;
  QorIXMLDOMDocumentBuilder_var builder_;
};

struct GoodThinRequest {
  const char* text;
  const char* path;  // '|' where the system's separator joins the directory and the file
  const char* dir;
};

// path with each '|' the system's separator ('/', or '\' on Windows).
std::string WithSeparators(std::string path) {
  // On Windows "/d|a.xml" becomes "/d\a.xml"; slashes written in the request itself stay as they
  // are.
  for (char& c : path) {
    if (c == '|') c = test_support::PathSeparator();
  }
  return path;
}

TEST_F(ClientUtilsTest, ThinRequestNamesADocumentInItsDirectory) {
  // The root element's name, the order of the attributes, extra attributes and child elements make
  // no difference. "..a" is accepted because only a whole name of ".." or "." means a directory.
  const GoodThinRequest cases[] = {
      {R"(<?xml version="1.0"?><request filename="cmd.xml" dirname="/tmp/r1"/>)", "/tmp/r1|cmd.xml",
       "/tmp/r1"},
      // A separator that ends the directory is the one that joins.
      {R"(<request dirname="/d/" filename="a.xml"/>)", "/d/a.xml", "/d/"},
      {R"(<request dirname="/d" filename="a.xml" extra="1" LaunchSeparateProcess="no"/>)",
       "/d|a.xml", "/d"},
      {R"(<anything dirname="/d" filename="..a"><child/></anything>)", "/d|..a", "/d"},
      {R"(<request dirname="/d e" filename="a b.xml"/>)", "/d e|a b.xml", "/d e"},
  };
  for (const GoodThinRequest& c : cases) {
    QorUnicodeString path, dir;
    EXPECT_EQ(Resolve(c.text, path, dir), S_OK) << c.text;
    EXPECT_EQ(path.str(), WithSeparators(c.path)) << c.text;
    // The directory comes back exactly as the request spelled it, a trailing separator included.
    EXPECT_EQ(dir, c.dir) << c.text;
  }
}

TEST_F(ClientUtilsTest, BadThinRequestsGiveAnErrorAndNoPath) {
  // Strings rather than char pointers, since one case holds a NUL byte at which a pointer's text
  // would end. "a&#47;b" has no slash until the parser decodes it, so the name must be judged
  // after parsing. The DOCTYPE case would expand to the harmless "cmd.xml": it is refused for its
  // entity, not for the resulting name.
  const std::string cases[] = {
      R"(<request filename="cmd.xml"/>)",
      R"(<request dirname="/tmp/r1"/>)",
      R"(<request dirname="" filename="cmd.xml"/>)",
      R"(<request dirname="/tmp/r1" filename=""/>)",
      R"(<request dirname="/tmp/r1" filename=".."/>)",
      R"(<request dirname="/tmp/r1" filename="."/>)",
      R"(<request dirname="/tmp/r1" filename="a/b"/>)",
      R"(<request dirname="/tmp/r1" filename="../../etc/passwd"/>)",
      R"(<request dirname="/tmp/r1" filename="/etc/passwd"/>)",
      R"(<request dirname="/tmp/r1" filename="a&#47;b"/>)",
      std::string("<request dirname=\"/tmp/r1\" filename=\"a") + '\0' + "b\"/>",
      "",
      "not xml at all",
      R"(<request dirname="/tmp/r1" filename="cmd.xml")",
      R"(<!DOCTYPE request [<!ENTITY f "cmd.xml">]><request dirname="/tmp/r1" filename="&f;"/>)",
  };
  for (const std::string& text : cases) {
    QorUnicodeString path, dir;
    EXPECT_TRUE(FAILED(Resolve(text, path, dir))) << text;
    EXPECT_TRUE(path.IsEmpty()) << text;
    EXPECT_TRUE(dir.IsEmpty()) << text;
  }
}

TEST_F(ClientUtilsTest, MissingParserObjectsAreInvalidArguments) {
  QorIXMLSAX2Factory_var noFactory;
  QorIXMLDOMDocumentBuilder_var noBuilder;
  QorUnicodeString path = "stale", dir = "stale";
  // A request that would otherwise resolve, so the null handle is the only reason for the error.
  const QorUnicodeString text = R"(<request dirname="/d" filename="a"/>)";
  EXPECT_EQ(
      VelTarvoClientUtils::ParseThinReqToBuildActualReqPath(noFactory, builder_, text, path, dir),
      E_INVALIDARG);
  EXPECT_EQ(
      VelTarvoClientUtils::ParseThinReqToBuildActualReqPath(factory_, noBuilder, text, path, dir),
      E_INVALIDARG);
  EXPECT_TRUE(path.IsEmpty());
  EXPECT_TRUE(dir.IsEmpty());
}

struct TransientCase {
  const char* xml;
  const char* cas;
  const char* passport;
  const char* tenant;
};

TEST_F(ClientUtilsTest, TransientInfoComesFromTheFirstChildElement) {
  // The second case shows that the first child of the right name counts, not the first child of
  // all, and that a later duplicate is ignored. The same attributes on the root itself, or on an
  // element one level deeper, are not picked up.
  const TransientCase cases[] = {
      {R"(<command cname="x"><ruv_transient_info cas_transient="c1" passport_url="p1"
          tenant="t1"/></command>)",
       "c1", "p1", "t1"},
      {R"(<command><other/><ruv_transient_info cas_transient="c2" passport_url="p2" tenant="t2"/>
          <ruv_transient_info cas_transient="late" passport_url="late" tenant="late"/></command>)",
       "c2", "p2", "t2"},
      {R"(<command><ruv_transient_info tenant="t3"/></command>)", "", "", "t3"},
      {R"(<command cas_transient="c" passport_url="p" tenant="t"/>)", "", "", ""},
      {R"(<command><info><ruv_transient_info cas_transient="deep" passport_url="d"
          tenant="d"/></info></command>)",
       "", "", ""},
  };
  for (const TransientCase& c : cases) {
    QorIDOMElement_var root = Root(c.xml);
    ASSERT_TRUE(root) << c.xml;
    QorUnicodeString cas = "stale", passport = "stale", tenant = "stale";
    // A document without the element is a success too, so the check accepts any success code.
    EXPECT_TRUE(
        SUCCEEDED(VelTarvoClientUtils::ParseRUVModeTransientInfo(root, cas, passport, tenant)));
    EXPECT_EQ(cas, c.cas) << c.xml;
    EXPECT_EQ(passport, c.passport) << c.xml;
    EXPECT_EQ(tenant, c.tenant) << c.xml;
  }
  QorUnicodeString cas, passport, tenant;
  EXPECT_EQ(
      VelTarvoClientUtils::ParseRUVModeTransientInfo(QorIDOMElement_var(), cas, passport, tenant),
      E_INVALIDARG);
}

TEST_F(ClientUtilsTest, TransientValueReadIsMaskedInTraces) {
  static VelTarvoClientTrace channel("UtilsTest", "UtilsTest", "STDOUT", 1024, 0);
  QorIDOMElement_var root = Root(
      R"(<c><ruv_transient_info cas_transient="ST-31337-abc" passport_url="p" tenant="t"/></c>)");
  ASSERT_TRUE(root);
  QorUnicodeString cas, passport, tenant;
  ASSERT_EQ(VelTarvoClientUtils::ParseRUVModeTransientInfo(root, cas, passport, tenant), S_OK);
  // The capture names the same channel as the trace object and is made before the step, so it is
  // in place when the line is written.
  VelTarvoTraceCapture capture("UtilsTest");
  VelTarvoClientTraceStep step(channel, "S");
  // Nothing here asks for masking: the value read by the parse is streamed like any other string
  // and must still come out as "***".
  step << " read " << cas;
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"S: read ***"}));
}

TEST(DOServicePortFile, EnvironmentThenTemporaryDirectoryThenNothing) {
  {
    // Both variables are set, which shows that the explicit file wins over the temporary
    // directory. Each block restores the environment at its end, so the next one starts from the
    // values the process had.
    agent_test::ScopedEnv file("TARVO_DO_SERVICE_PORT_FILE", "/run/do/port");
    agent_test::ScopedEnv temp("QorTemp", "/q");
    EXPECT_EQ(VelTarvoClientUtils::GetDOServicePortFilePath(), "/run/do/port");
  }
  {
    agent_test::ScopedEnv file("TARVO_DO_SERVICE_PORT_FILE", std::nullopt);
    agent_test::ScopedEnv temp("QorTemp", "/q");
    EXPECT_EQ(VelTarvoClientUtils::GetDOServicePortFilePath().str(),
              test_support::JoinPath(test_support::JoinPath("/q", "DOService"), "vutengine.port"));
  }
  {
    agent_test::ScopedEnv file("TARVO_DO_SERVICE_PORT_FILE", "");
    // Without a temporary directory to fall back on, the result is an empty path, not one relative
    // to the current directory.
    agent_test::ScopedEnv temp("QorTemp", std::nullopt);
    EXPECT_TRUE(VelTarvoClientUtils::GetDOServicePortFilePath().IsEmpty());
  }
}

}  // namespace
