// Secondary listeners: the main listener starts one on a launch request and answers with the
// launch reply; the secondary serves one request in the directory it was given, then ends.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QorXMLFactory.h"
#include "VelTarvoClientTrace.h"
#include "library/controller_fixture.h"

namespace controller_test {
namespace {

struct LaunchReply {
  std::string root, text;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
};

// Parses a launch reply; root stays empty when it is not XML.
LaunchReply ParseLaunchReply(const std::string& reply) {
  LaunchReply parsed;
  QorIXMLDOMDocumentBuilder_var builder;
  QorIXMLSAX2Factory_var factory;
  CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM);
  CreateQorIXMLSAX2Factory(factory, CLSID_XML4C_SAX);
  QorIXMLInputSource_var source;
  QorIDOMDocument_var document;
  QorIDOMElement_var root;
  QorListValQorUnicodeString names, values;
  names.Append("QorDoValidation");
  values.Append("false");
  if (FAILED(factory->CreateInputSourceFromString(reply.c_str(), "reply", source)) ||
      FAILED(builder->Parse(source, document, names, values, nullptr, nullptr)) ||
      FAILED(document->GetDocumentElement(root))) {
    return parsed;
  }
  QorUnicodeString name, text;
  root->GetNodeName(name);
  root->GetTextContent(text);
  parsed.root = name.str();
  parsed.text = text.str();
  int count = 0;
  root->GetAttributeCount(count);
  for (int i = 0; i < count; ++i) {
    QorUnicodeString attribute, value;
    root->GetAttributeAt(i, attribute, value);
    parsed.attributes.emplace_back(attribute.str(), value.str());
  }
  return parsed;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class ControllerLaunchTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    secondaryDir_ = temp_.File("secondary");
    ::mkdir(secondaryDir_.c_str(), 0700);
    // A specific registry is already chosen: the launch request needs no command document.
    context_->SetCommandRegistry("MorvTarvoClientRegistry");
    RegisterScripted("MorvTarvoClientRegistry", "echo", Answering("echo"));
  }
  std::string LaunchRequest() const {
    return "<request LaunchSeparateProcess=\"true\" portfilepath=\"" + secondaryDir_ + "\"/>";
  }
  std::string secondaryDir_;
};

TEST_F(ControllerLaunchTest, LaunchStartsASecondaryListenerThatServesOneRequestAndEnds) {
  StartMainListener();
  const int before = VelTarvoController::_iThreadCount.load();
  VelTarvoTraceCapture capture("VelTarvoDetails");

  const std::string reply = Exchange(LaunchRequest());

  EXPECT_EQ(VelTarvoController::_iThreadCount.load(), before + 1);
  EXPECT_TRUE(capture.Contains(" [ControllerMainThread] SecondaryThreadName : SecondaryThread" +
                               std::to_string(before)));
  EXPECT_EQ(reply.rfind("<?xml", 0), 0u) << reply;
  EXPECT_NE(reply.find("UTF-8"), std::string::npos) << reply;
  const LaunchReply parsed = ParseLaunchReply(reply);
  EXPECT_EQ(parsed.root, "response");
  const std::vector<std::pair<std::string, std::string>> attributes = {
      {"portfilepath", portDir_}, {"LaunchSeparateProcess", "true"}, {"result", "success"}};
  EXPECT_EQ(parsed.attributes, attributes);
  EXPECT_EQ(parsed.text, " Successful ");
  EXPECT_EQ(ReadFile(portDir_ + "/ThinResponse.xml"), reply);

  const std::string secondaryPortFile = secondaryDir_ + "/vutengine.port";
  ASSERT_TRUE(FileExists(secondaryPortFile));
  EXPECT_EQ(controller_->CheckIfSecondaryThreadRunning(), 1);
  Connector connector(secondaryPortFile);
  ASSERT_TRUE(connector.Open());
  ASSERT_TRUE(connector.Send(CommandRequest("cname=\"echo\" cse=\"X\"")));
  std::string answer;
  ASSERT_TRUE(connector.Receive(answer));
  EXPECT_NE(answer.find("echo_Response.xml"), std::string::npos) << answer;

  EXPECT_TRUE(WaitFor([&] { return !FileExists(secondaryPortFile); }));
  EXPECT_TRUE(WaitFor([&] { return controller_->CheckIfSecondaryThreadRunning() == 0; }));
}

TEST_F(ControllerLaunchTest, LaunchThatCannotBeServedIsAnsweredAsFailedAndLeavesTheCounter) {
  StartMainListener();
  struct Case {
    const char* name;
    std::string request;
    int threadCount;  // -1: as it is
  };
  const Case cases[] = {
      {"no portfilepath", "<request LaunchSeparateProcess=\"true\"/>", -1},
      {"not XML", "LaunchSeparateProcess <<", -1},
      {"every table entry used", LaunchRequest(), VelTarvoController::kMaxSecondaryThreads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int saved = VelTarvoController::_iThreadCount.load();
    if (c.threadCount >= 0) VelTarvoController::_iThreadCount.store(c.threadCount);
    const int before = VelTarvoController::_iThreadCount.load();

    const LaunchReply parsed = ParseLaunchReply(Exchange(c.request));

    EXPECT_EQ(VelTarvoController::_iThreadCount.load(), before);
    VelTarvoController::_iThreadCount.store(saved);
    const std::vector<std::pair<std::string, std::string>> attributes = {
        {"portfilepath", portDir_}, {"LaunchSeparateProcess", "true"}, {"result", "failure"}};
    EXPECT_EQ(parsed.attributes, attributes);
    EXPECT_EQ(parsed.text, " Failed to launch separate process.");
    EXPECT_FALSE(FileExists(secondaryDir_ + "/vutengine.port"));
  }
}

}  // namespace
}  // namespace controller_test
