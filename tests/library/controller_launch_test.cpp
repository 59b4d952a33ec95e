// Secondary listeners: the main listener starts one on a launch request and answers with the
// launch reply; the secondary serves one request in the directory it was given, then ends.
#include <sys/stat.h>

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
    ::mkdir(secondaryDir_.c_str(), 0700);
    // A specific registry is already chosen: the launch request needs no command document.
    context_->SetCommandRegistry("MorvTarvoClientRegistry");
    RegisterScripted("MorvTarvoClientRegistry", "echo", Answering("echo"));
  }
  // The launch reply as the main listener writes it, on the connection and in "ThinResponse.xml".
  std::string LaunchReply(const char* result, const char* text) const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response portfilepath=\"" + portDir_ +
           "\" LaunchSeparateProcess=\"true\" result=\"" + result + "\">" + text + "</response>";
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
  EXPECT_EQ(reply, LaunchReply("success", " Successful "));
  EXPECT_EQ(ScopedTempDir::ReadAll(portDir_ + "/ThinResponse.xml"), reply);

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

    const std::string reply = Exchange(c.request);

    EXPECT_EQ(VelTarvoController::_iThreadCount.load(), before);
    VelTarvoController::_iThreadCount.store(saved);
    EXPECT_EQ(reply, LaunchReply("failure", " Failed to launch separate process."));
    EXPECT_EQ(ScopedTempDir::ReadAll(portDir_ + "/ThinResponse.xml"), reply);
    EXPECT_FALSE(FileExists(secondaryDir_ + "/vutengine.port"));
  }
}

}  // namespace
}  // namespace controller_test
