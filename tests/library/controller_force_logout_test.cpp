// The forced logout that the host runs at shutdown: the logout document, the judgement of the
// server's answer, and the working directory left clean. The listeners run on fake connections.
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "VelTarvoClientTrace.h"
#include "library/controller_fixture.h"

namespace controller_test {
namespace {

// What a capture received, one line each, for the message of a failed check.
std::string CapturedLines(const VelTarvoTraceCapture& capture) {
  std::string text = "captured:";
  for (const std::string& line : capture.Lines()) text += "\n  " + line;
  return text;
}

class ControllerForceLogoutTest : public FakeConnectionControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    context_->SetIntegrationName("X");
    // The logout keeps its document and leaves a response document in the working directory.
    RegisterScripted("VelTarvoClientRegistry", "logout",
                     [this](VelITarvoRequest_var& request, VelITarvoResponse_var& response) {
                       std::lock_guard<std::mutex> lock(mutex_);
                       ++calls_;
                       const std::string dir = request->GetDumpDirectory().str();
                       document_ = ScopedTempDir::ReadAll(dir + "/forceLogoutRequest.xml");
                       std::ofstream(dir + "/Response.xml") << "<response/>";
                       response->SetResponseFilePath((dir + "/Response.xml").c_str());
                       return AnsweringWithContent(answer_)(request, response);
                     });
  }

  std::mutex mutex_;
  std::string answer_;
  int calls_ = 0;
  std::string document_;
};

TEST_F(ControllerForceLogoutTest, ServersAnswerDecidesTheResultAndTheDirectoryIsLeftClean) {
  StartMainListener();
  struct Case {
    const char* integration;
    const char* answer;
    HRESULT result;
  };
  const Case cases[] = {
      {"X", "<response cname=\"logout\" result = \"success\" />", S_OK},
      {"X", "<response result=\"failure\"/>", E_FAIL},
      {"X", "", E_FAIL},
      {"", "<response result=\"success\"/>", S_OK},  // the document still names a "cse"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("integration \"") + c.integration + "\", answer " + c.answer);
    context_->SetIntegrationName(c.integration);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer_ = c.answer;
      document_.clear();
    }
    VelTarvoTraceCapture capture("VelTarvoDetails");

    EXPECT_EQ(controller_->ForceLogout(), c.result);

    EXPECT_TRUE(capture.Contains(
        " [ ControllerMainThread ] Content for logout Thin Request : \\n <?xml version=\"1.0\"?>"
        "<request filename=\"forceLogoutRequest.xml\" dirname=\"" +
        WorkingDirectory() + "\"/>"))
        << CapturedLines(capture);
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(document_,
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                          "<command  cse = \"") +
                  c.integration + "\" cname = \"logout\" />");
    EXPECT_FALSE(FileExists(WorkingDirectory() + "/forceLogoutRequest.xml"));
    EXPECT_FALSE(FileExists(WorkingDirectory() + "/Response.xml"));
  }
}

// The host may run the logout as soon as the port file is there, while the listener thread has
// yet to take its port over from the connection: the listener is held in Connect right after it
// wrote the port file until the logout has run.
TEST_F(ControllerForceLogoutTest, LogoutRightAfterThePortFileAppearsRunsInTheListenersDirectory) {
  Gate release;
  fakes_.PrepareEach([&](Fake& connection) { connection.HoldConnectAt(&release); });
  controller_ = new VelTarvoController("ControllerMainThread",
                                       static_cast<VelITarvoClientContext*>(context_), -1);
  ASSERT_TRUE(SUCCEEDED(controller_->Run(0)));
  ASSERT_TRUE(WaitUntil([&] { return PortInFile() > 0; })) << "no port file in " << portDir_;
  answer_ = "<response result=\"success\"/>";
  VelTarvoTraceCapture capture("VelTarvoDetails");

  EXPECT_EQ(controller_->ForceLogout(), S_OK);
  release.Open();

  EXPECT_TRUE(capture.Contains("dirname=\"" + WorkingDirectory() + "\"/>"))
      << CapturedLines(capture);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(calls_, 1);
    EXPECT_NE(document_.find("cname = \"logout\""), std::string::npos) << document_;
  }
  EXPECT_TRUE(StopAndDestroy());
}

// The host stops the listener and then logs out. The listener thread may reach its normal end
// (which removes the working directory) before the logout: the logout makes the directory again,
// runs, and leaves nothing behind.
TEST_F(ControllerForceLogoutTest, LogoutAfterTheStoppedListenerHasEndedMakesItsDirectoryAgain) {
  context_->SetCommandRegistry("VelTarvoClientRegistry");
  RegisterScripted("VelTarvoClientRegistry", "ping", Answering("ping"));
  StartMainListener();
  const std::string workingDirectory = WorkingDirectory();
  ASSERT_TRUE(FileExists(workingDirectory));
  answer_ = "<response result=\"success\"/>";

  controller_->StopMainController(1);
  // One more request lets the listener thread find the flag cleared and end.
  EXPECT_NE(Exchange(CommandRequest("cname=\"ping\" cse=\"X\"")).find("ping_Response.xml"),
            std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return controller_->GetStatus() == QorThreads::kFinished; }));
  ASSERT_FALSE(FileExists(workingDirectory));

  EXPECT_EQ(controller_->ForceLogout(), S_OK);

  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(calls_, 1);
    EXPECT_NE(document_.find("cse = \"X\" cname = \"logout\""), std::string::npos) << document_;
  }
  EXPECT_FALSE(FileExists(workingDirectory));
}

// No exchange at all: in RUV secondary mode there is nothing to do; without a working directory
// there is no document to run.
TEST_F(ControllerForceLogoutTest, LogoutThatRunsNoExchange) {
  struct Case {
    const char* name;
    bool ruvSecondary;
    bool qorTemp;
    HRESULT result;
    const char* traced;
  };
  const Case cases[] = {
      {"RUV secondary mode", true, true, S_OK,
       " [ ControllerMainThread ] RUV Mode is SECONDARY, no need to force logout."},
      {"no working directory", false, false, E_FAIL,
       " [ ControllerMainThread ] Failed in LaunchRequestProcessorThread for processing logout "
       "request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_->SetRUVSecondaryMode(c.ruvSecondary ? 1 : 0);
    qorTemp_->Set(c.qorTemp ? tempDir_.c_str() : nullptr);
    StartMainListener();
    VelTarvoTraceCapture capture("VelTarvoDetails");

    EXPECT_EQ(controller_->ForceLogout(), c.result);

    EXPECT_TRUE(capture.Contains(c.traced));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      EXPECT_EQ(calls_, 0);
    }
    EXPECT_FALSE(FileExists(WorkingDirectory() + "/forceLogoutRequest.xml"));
    ASSERT_TRUE(StopAndDestroy());
  }
}

}  // namespace
}  // namespace controller_test
