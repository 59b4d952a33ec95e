// Secondary listeners: the main listener starts one on a launch request and answers with the
// launch reply; the secondary serves one request in the directory it was given, then ends.

#include <string>

#include "VelTarvoClientTrace.h"
#include "library/controller_fixture.h"

namespace controller_test {
namespace {

class ControllerLaunchTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    secondaryDir_ = temp_.File("secondary");
    test_support::MakePrivateDirectory(secondaryDir_);
    // A specific registry is already chosen: the launch request needs no command document.
    context_->SetCommandRegistry("MorvTarvoClientRegistry");
    RegisterScripted("MorvTarvoClientRegistry", "echo", Answering("echo"));
  }
  // The launch reply as the main listener writes it, on the connection and in "ThinResponse.xml".
  std::string LaunchReply(const char* result, const char* text) const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response portfilepath=\"" + portDir_ +
           "\" LaunchSeparateProcess=\"true\" result=\"" + result + "\">" + text + "</response>";
  }
  // The keyword anywhere in the text makes a launch request, here inside an attribute value.
  std::string LaunchRequest() const {
    return "<request action=\"LaunchSeparateProcess\" portfilepath=\"" + secondaryDir_ + "\"/>";
  }
  std::string FailureReply() const {
    return "<?xml version=\"1.0\"?><response dirname=\"" + tempDir_ +
           "\" filename=\"Response.xml\">SomeThing</response>";
  }
  // The thin request of a command document, with more attributes on its root.
  std::string CommandRequestWith(const std::string& attributes, const std::string& more) {
    std::string request = CommandRequest(attributes);
    return request.insert(request.size() - 2, " " + more);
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
  EXPECT_EQ(reply, LaunchReply("success", " Successful "));
  EXPECT_EQ(ScopedTempDir::ReadAll(portDir_ + "/ThinResponse.xml"), reply);

  const std::string secondaryPortFile = secondaryDir_ + "/vutengine.port";
  ASSERT_TRUE(FileExists(secondaryPortFile));
  EXPECT_EQ(controller_->CheckIfSecondaryThreadRunning(), 1);
  // On a secondary listener the keyword makes an ordinary request.
  Connector connector(secondaryPortFile);
  ASSERT_TRUE(connector.Open());
  ASSERT_TRUE(connector.Send(
      CommandRequestWith("cname=\"echo\" cse=\"X\"", "note=\"LaunchSeparateProcess\"")));
  std::string answer;
  ASSERT_TRUE(connector.Receive(answer));
  EXPECT_NE(answer.find("echo_Response.xml"), std::string::npos) << answer;
  EXPECT_EQ(VelTarvoController::_iThreadCount.load(), before + 1);

  EXPECT_TRUE(WaitUntil([&] { return !FileExists(secondaryPortFile); }));
  EXPECT_TRUE(WaitUntil([&] { return controller_->CheckIfSecondaryThreadRunning() == 0; }));
}

TEST_F(ControllerLaunchTest, LaunchThatCannotBeServedIsAnsweredAsFailed) {
  StartMainListener();
  struct Case {
    const char* name;
    std::string request;
    int threadCount;  // -1: as it is
    int started;      // secondary controllers made
  };
  const Case cases[] = {
      {"no portfilepath", "<request LaunchSeparateProcess=\"true\"/>", -1, 0},
      {"not XML", "LaunchSeparateProcess <<", -1, 0},
      {"every table entry used", LaunchRequest(), VelTarvoController::kMaxSecondaryThreads, 0},
      // Its port file cannot be written: it has ended by the time it is checked, though it ran.
      {"secondary ended before the check",
       "<request LaunchSeparateProcess=\"true\" portfilepath=\"" + temp_.File("missing") + "\"/>",
       -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int saved = VelTarvoController::_iThreadCount.load();
    if (c.threadCount >= 0) VelTarvoController::_iThreadCount.store(c.threadCount);
    const int before = VelTarvoController::_iThreadCount.load();

    const std::string reply = Exchange(c.request);

    EXPECT_EQ(VelTarvoController::_iThreadCount.load(), before + c.started);
    if (c.threadCount >= 0) VelTarvoController::_iThreadCount.store(saved);
    EXPECT_EQ(reply, LaunchReply("failure", " Failed to launch separate process."));
    EXPECT_EQ(ScopedTempDir::ReadAll(portDir_ + "/ThinResponse.xml"), reply);
    EXPECT_FALSE(FileExists(secondaryDir_ + "/vutengine.port"));
  }
}

// Before a registry is chosen the launch request must name a command document too; the secondary
// inherits the choice, so its own request needs one as well.
TEST_F(ControllerLaunchTest, LaunchBeforeARegistryIsChosenNeedsACommandDocument) {
  context_->SetCommandRegistry("");
  RegisterScripted("VelTarvoClientRegistry", "knownCommand", Answering("knownCommand"));
  StartMainListener();
  const int before = VelTarvoController::_iThreadCount.load();

  EXPECT_EQ(Exchange(LaunchRequest()), FailureReply());
  EXPECT_EQ(VelTarvoController::_iThreadCount.load(), before);

  EXPECT_EQ(Exchange(CommandRequestWith(
                "cname=\"knownCommand\" cse=\"X\"",
                "LaunchSeparateProcess=\"true\" portfilepath=\"" + secondaryDir_ + "\"")),
            LaunchReply("success", " Successful "));
  EXPECT_EQ(context_->GetClientCmdRegistry().str(), "VelTarvoClientRegistry");

  // The secondary fails to choose a registry for its request: failure reply, clean-up, and its
  // working directory stays.
  const std::string secondaryPortFile = secondaryDir_ + "/vutengine.port";
  const std::string port = ScopedTempDir::ReadAll(secondaryPortFile);
  ASSERT_FALSE(port.empty());
  const std::string secondaryWorkingDir =
      tempDir_ + "/TARVOREQUEST/TARVOREQUEST_" + port.substr(0, port.size() - 1);
  const std::string name = "SecondaryThread" + std::to_string(before);
  VelTarvoTraceCapture capture("VelTarvoDetails");
  Connector connector(secondaryPortFile);
  ASSERT_TRUE(connector.Open());
  EXPECT_EQ(Exchange(connector, "<request dirname=\"\" filename=\"\"/>"), FailureReply());

  ASSERT_TRUE(WaitUntil([&] { return controller_->CheckIfSecondaryThreadRunning() == 0; }));
  EXPECT_FALSE(FileExists(secondaryPortFile));
  EXPECT_TRUE(FileExists(secondaryWorkingDir));
  EXPECT_TRUE(capture.Contains(" [ " + name +
                               " ] Server Socket Connection : Clean-up for this Secondary Thread"));
  EXPECT_FALSE(capture.Contains(" [ " + name + " ] Exiting the Controller ..."));
}

// Without a port-file directory no launch reply can be made: none is sent; the main listener
// drops that client and serves the next one.
TEST_F(ControllerLaunchTest, LaunchReplyWithoutAPortFileDirectoryIsNotSentAndTheListenerGoesOn) {
  StartMainListener();
  context_->SetPortFileDirPath("");
  VelTarvoTraceCapture capture("VelTarvoDetails");

  EXPECT_EQ(Exchange(LaunchRequest()), "");

  for (const std::string& traced :
       {std::string(" Invalid Port File Directory Path."), std::string(" Invalid Arguments!!"),
        std::string(" [ControllerMainThread ] Failed in CreateThinResponse(LaunchSeparateProcess "
                    "& result)."),
        std::string(" Failed in SendResponseForLaunchProcess.")}) {
    EXPECT_TRUE(capture.Contains(traced)) << traced;
  }
  context_->SetPortFileDirPath(portDir_.c_str());
  const std::string reply = Exchange(CommandRequest("cname=\"echo\" cse=\"X\""));
  EXPECT_NE(reply.find("echo_Response.xml"), std::string::npos) << reply;
}

// The copy "ThinResponse.xml" that cannot be written (a full disk, a directory in its place, a
// port-file directory that is not one) costs only the copy: the reply is sent all the same.
TEST_F(ControllerLaunchTest, LaunchReplyIsSentWhenItsCopyCannotBeWritten) {
  StartMainListener();
  const std::string plainFile = temp_.File("plain-file");
  ScopedTempDir::WriteAll(plainFile, "not a directory");
  struct Case {
    const char* name;
    std::string portFileDir;
    std::string text;
  };
  const Case cases[] = {
      {"a directory where the copy goes", portDir_, " Successful "},
      {"port-file directory is a file", plainFile,
       " Failed to launch separate process. Invalid Port File Directory Path."},
  };
  ASSERT_TRUE(
      test_support::MakePrivateDirectory(test_support::JoinPath(portDir_, "ThinResponse.xml")));
  int launches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_->SetPortFileDirPath(c.portFileDir.c_str());
    const std::string secondary = temp_.File("secondary-" + std::to_string(++launches));
    test_support::MakePrivateDirectory(secondary);
    VelTarvoTraceCapture capture("VelTarvoDetails");

    const std::string reply =
        Exchange("<request LaunchSeparateProcess=\"true\" portfilepath=\"" + secondary + "\"/>");

    EXPECT_EQ(reply, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response portfilepath=\"" +
                         c.portFileDir + "\" LaunchSeparateProcess=\"true\" result=\"success\">" +
                         c.text + "</response>");
    EXPECT_TRUE(capture.Contains(
        " [ControllerMainThread] Failed in QorIXMLDOMDocumentBuilder::WriteToFile for Thin "
        "Response : " +
        test_support::JoinPath(c.portFileDir, "ThinResponse.xml")));
    EXPECT_TRUE(capture.Contains(
        " [ControllerMainThread] Sending the Thin Response without its copy on disk."));
    EXPECT_TRUE(FileExists(secondary + "/vutengine.port"));
    context_->SetPortFileDirPath(portDir_.c_str());
    const std::string next = Exchange(CommandRequest("cname=\"echo\" cse=\"X\""));
    EXPECT_NE(next.find("echo_Response.xml"), std::string::npos) << next;
  }
}

}  // namespace
}  // namespace controller_test
