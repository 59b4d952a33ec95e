// What the agent writes for people to read (its standard output, its trace file, its dumps)
// shows no secret of a command document in any of its forms, and a command name cannot forge a
// line of its own on the console.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TarvoClient.h"
#include "TarvoRequestFiles.h"
#include "TarvoThinMessages.h"
#include "hostile_fixture.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

class OutsideTextTest : public HostileAgentTest {
 protected:
  std::vector<std::string> AgentArgs() override {
    tracePath_ = scratch_.path() + "/agent.trace";
    return {"--trace", "file:" + tracePath_};
  }

  // A request whose command document is the given text, written as it stands.
  e2e::Request RawRequest(const std::string& document) {
    e2e::Request request;
    std::string error;
    EXPECT_TRUE(TarvoMakeRequestDirectory(requests_, request.dir, error)) << error;
    std::ofstream(request.dir + "/" + kTarvoCommandFile) << document;
    request.thin = TarvoMakeThinRequest(request.dir, kTarvoCommandFile);
    return request;
  }

  // Everything the agent wrote for people: standard output, the trace and the dumps.
  std::string EverythingShown() const {
    std::string all = agent_->Stdout() + agent_->Stderr();
    std::string content;
    if (TarvoReadFile(tracePath_, content)) all += content;
    for (const auto& entry : fs::recursive_directory_iterator(agent_->dumpDir())) {
      if (entry.is_regular_file() && TarvoReadFile(entry.path().string(), content)) all += content;
    }
    return all;
  }

  std::string tracePath_;
};

TEST_F(OutsideTextTest, NoSecretIsShownAndACommandNameCannotForgeAConsoleLine) {
  const std::vector<std::string> secrets = {"S-attr-1",  "S-elem-2", "S-pair-3",
                                            "S-blank-4", "S-word-5", "S-cname-6"};
  const std::vector<std::string> documents = {
      // An echo with a secret in every form: attribute, line break before "=", element text,
      // name/value pair, a name of the longer list, a word.
      "<command cname=\"echo\" cse=\"e2e\" password=\"S-attr-1\" token\n=\n\"S-blank-4\">"
      "<password>S-elem-2</password><param name=\"api_key\" value=\"S-pair-3\"/>"
      "<cfg user_pin=\"S-word-5\"/></command>",
      // Unknown commands: one whose name would start a console line of its own, one whose name
      // holds a secret.
      "<command cname=\"nosuch&#10;FORGED console line\" cse=\"e2e\"/>",
      "<command cname=\"nosuch passphrase=S-cname-6\" cse=\"e2e\"/>",
  };
  TarvoClient client(agent_->portFile());
  std::string error;
  ASSERT_TRUE(client.Open(kWait, error)) << error;
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    e2e::Request request = RawRequest(document);
    TarvoThinResponse reply;
    ASSERT_TRUE(e2e::Exchange(client, request, reply));
    EXPECT_EQ(reply.dirname, request.dir) << reply.text;
  }
  client.Close();
  ASSERT_EQ(agent_->Stop(SIGTERM), 0) << agent_->Stderr();

  const std::string shown = EverythingShown();
  EXPECT_NE(shown.find("_commandName = echo"), std::string::npos) << agent_->Stdout();
  for (const std::string& secret : secrets) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  }
  std::istringstream lines(agent_->Stdout());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("FORGED", 0), 0u) << line;
  }
  EXPECT_NE(agent_->Stdout().find("nosuch\\nFORGED console line"), std::string::npos)
      << agent_->Stdout();
}

}  // namespace
}  // namespace hostile
