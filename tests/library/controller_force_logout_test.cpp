// The forced logout that the host runs at shutdown: the logout document, the judgement of the
// server's answer, and the working directory left clean.
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "library/controller_fixture.h"

namespace controller_test {
namespace {

class ControllerForceLogoutTest : public ControllerTest {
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
    const char* answer;
    HRESULT result;
  };
  const Case cases[] = {
      {"<response cname=\"logout\" result = \"success\" />", S_OK},
      {"<response result=\"failure\"/>", E_FAIL},
      {"", E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer ") + c.answer);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer_ = c.answer;
      document_.clear();
    }
    EXPECT_EQ(controller_->ForceLogout(), c.result);

    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(document_,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<command  cse = \"X\" cname = \"logout\" />");
    EXPECT_FALSE(FileExists(WorkingDirectory() + "/forceLogoutRequest.xml"));
    EXPECT_FALSE(FileExists(WorkingDirectory() + "/Response.xml"));
  }
}

TEST_F(ControllerForceLogoutTest, RuvSecondaryModeNeedsNoLogout) {
  context_->SetRUVSecondaryMode(1);
  StartMainListener();
  EXPECT_EQ(controller_->ForceLogout(), S_OK);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(calls_, 0);
  EXPECT_FALSE(FileExists(WorkingDirectory() + "/forceLogoutRequest.xml"));
}

}  // namespace
}  // namespace controller_test
