// Requests through the real agent: served requests, overlap on one connection, connectors side
// by side on connections of their own, the failure roads, secondary listeners, registry choice, the
// two-part command and the DO service.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "TarvoThinMessages.h"
#include "agent_fixture.h"
#include "support/do_service_stand_in.h"

namespace e2e {
namespace {

using AgentRequestsTest = RunningAgentTest;

TEST_F(AgentRequestsTest, ServesARequestWithItsDocumentsAndFiles) {
  // The ampersand has to be escaped in the command document and again in the response, so getting
  // the same text back checks both directions.
  Request request = NewRequest("echo", {{"colour", "blue & green"}});
  TarvoThinResponse reply;
  ASSERT_TRUE(Exchange(*client_, request, reply));
  EXPECT_EQ(reply.dirname, request.dir);
  EXPECT_EQ(reply.filename, "Response.xml");
  auto document = ReplyDocument(reply);
  EXPECT_EQ(document["result"], "success");
  EXPECT_EQ(document["cname"], "echo");
  EXPECT_EQ(document["colour"], "blue & green");

  // The agent's own files: the port file and "<pid>\n" beside it, both private.
  std::string pidText;
  ASSERT_TRUE(TarvoReadFile(agent_->pidFile(), pidText));
  // Comparing the whole text, newline included, also catches leftovers of an earlier, longer
  // number.
  EXPECT_EQ(pidText, std::to_string(agent_->pid()) + "\n");
  struct stat st {};
  ASSERT_EQ(stat(agent_->pidFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto status = Ask("status");
  EXPECT_EQ(status["pid"], std::to_string(agent_->pid()));
  // The port the agent reports must be the one this client connected to, which ties the status
  // answer to the listener that served it.
  EXPECT_EQ(status["port"], std::to_string(client_->Port()));
  EXPECT_EQ(status["cse"], "e2e");
  EXPECT_EQ(status["registry"], "VelTarvoClientRegistry");
}

TEST_F(AgentRequestsTest, FastRequestOvertakesASlowOneOnTheSameConnection) {
  Request slow = NewRequest("sleep", {{"ms", "5000"}});
  Request fast = NewRequest("ping");
  std::string error;
  ASSERT_TRUE(client_->Send(slow.thin, error)) << error;
  // Both requests are sent before any reply is read, so the second arrives while the first is
  // still sleeping for its five seconds.
  ASSERT_TRUE(client_->Send(fast.thin, error)) << error;
  TarvoThinResponse first;
  TarvoThinResponse second;
  ASSERT_TRUE(client_->WaitForAny(kWait, first, error)) << error;
  ASSERT_TRUE(client_->WaitForAny(kWait, second, error)) << error;
  // Replies carry no number; the directory named in each tells which request it belongs to. The
  // ping's has to come in first although it was sent last.
  EXPECT_EQ(first.dirname, fast.dir);
  EXPECT_EQ(second.dirname, slow.dir);
  EXPECT_EQ(ReplyDocument(second)["ms"], "5000");
}

TEST_F(AgentRequestsTest, EightRequestsInFlightAreEachAnswered) {
  std::vector<Request> requests;
  std::string error;
  for (int i = 0; i < 8; ++i) {
    // The sleeps run 0, 50, 100, 0, 50, 100, 0 and 50 ms, so the answers are likely to come back
    // in another order than the requests went out.
    requests.push_back(NewRequest("sleep", {{"ms", std::to_string(50 * (i % 3))}}));
    ASSERT_TRUE(client_->Send(requests.back().thin, error)) << error;
  }
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {  // ask in the other order
    TarvoThinResponse reply;
    // Waiting for the last request first means that replies to the others may arrive in the
    // meantime; the client has to keep them until they are asked for.
    ASSERT_TRUE(client_->WaitForReply(it->dir, kWait, reply, error)) << error;
    EXPECT_EQ(ReplyDocument(reply)["result"], "success");
  }
  // Each kept reply has been handed out by now, so anything left over would be an answer that no
  // request accounts for.
  EXPECT_EQ(client_->PendingReplies(), 0u);
}

// Connectors with connections of their own, as applications keep them: one that holds its
// connection idle (before its first request, or after one) keeps no other waiting. The other's
// request is answered while the idle connection is open, and the idle one is served after.
TEST_F(AgentRequestsTest, ConnectorsWithConnectionsOfTheirOwnAreServedSideBySide) {
  for (const bool afterARequest : {false, true}) {
    SCOPED_TRACE(afterARequest ? "after a request" : "before any request");
    if (afterARequest) {
      ASSERT_EQ(Ask("ping")["result"], "success");
    }
    TarvoClient other(agent_->portFile());
    std::string error;
    ASSERT_TRUE(other.Open(kWait, error)) << error;
    Request request = NewRequest("ping");
    TarvoThinResponse reply;
    ASSERT_TRUE(Exchange(other, request, reply)) << "the other connector was not answered";
    EXPECT_EQ(reply.dirname, request.dir);
    other.Close();
    EXPECT_EQ(Ask("ping")["result"], "success") << "the idle connector lost its connection";
  }
}

TEST_F(AgentRequestsTest, EachFailureRoadIsAnsweredAndTheAgentGoesOnServing) {
  Request noCname = NewRequest("ping");
  // The valid document is overwritten in place. The thin request still points to it correctly, so
  // only the lack of a cname can make this case fail.
  std::ofstream(noCname.dir + "/Request.xml", std::ios::trunc) << "<command cse=\"e2e\"/>";
  Request unknown = NewRequest("nosuchcommand");
  struct Case {
    const char* name;
    std::string thin;
    std::string documentDir;  // where the failure document is expected
  };
  // In the first three cases no command could be determined, so the failure document goes to the
  // agent's temporary directory. The unknown command does have a readable document, and its
  // failure is written beside it.
  const Case cases[] = {
      {"thin request that is not XML", "this is not XML", agent_->tempDir()},
      {"missing command document", TarvoMakeThinRequest(requests_, "Missing.xml"),
       agent_->tempDir()},
      {"command document without cname", noCname.thin, agent_->tempDir()},
      {"unknown command", unknown.thin, unknown.dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(client_->Send(c.thin, error)) << error;
    TarvoThinResponse reply;
    // Any reply is accepted here because three of the cases answer with a directory other than the
    // request's own, so waiting for the request's directory would not find them.
    ASSERT_TRUE(client_->WaitForAny(kWait, reply, error)) << error;
    EXPECT_EQ(reply.dirname, c.documentDir) << reply.text;
    EXPECT_EQ(reply.filename, "Response.xml");
    EXPECT_EQ(ReplyDocument(reply)["result"], "failure") << reply.text;
    // A ping after each case, on the same connection, shows that the failure cost neither the
    // agent nor the client's session.
    EXPECT_EQ(Ask("ping")["result"], "success");
  }
}

// How many of process pid's open descriptors are on path (by their links in /proc).
int DescriptorsOn(int pid, const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == target) ++count;
  }
  return count;
}

// By the time its reply comes, a request has let go of its request directory, which the connector
// removes next: a descriptor held on it would leave the freeing of the removed directory to a
// close of the agent's later on, in the middle of another request.
TEST_F(AgentRequestsTest, AnsweredRequestHoldsNothingOfItsDirectory) {
  const char* const commands[] = {"ping", "nosuchcommand"};  // a response, a failure document
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    Request request = NewRequest(command);
    TarvoThinResponse reply;
    ASSERT_TRUE(Exchange(*client_, request, reply));
    ASSERT_EQ(reply.dirname, request.dir) << reply.text;
    EXPECT_EQ(DescriptorsOn(agent_->pid(), request.dir), 0);
  }
}

// Once a specific registry is chosen, the request processor reads the thin request itself: a
// request directory it cannot use is answered with a failure document of its own in the agent's
// temporary directory, which says why.
class ChosenRegistryTest : public RunningAgentTest {
 protected:
  std::vector<std::string> AgentArgs() override { return {"--prelogin-answer", "false"}; }
};

TEST_F(ChosenRegistryTest, UnusableRequestDirectoryIsAnsweredWithTheReason) {
  ASSERT_EQ(Ask("wlnInfo")["registry"], "VelTarvoWLNClientRegistry");
  const std::string file = scratch_.path() + "/a-file";
  std::ofstream(file) << "not a directory";
  struct Case {
    const char* name;
    std::string dirname;
    const char* reason;
  };
  const Case cases[] = {
      {"nothing there", scratch_.path() + "/missing", "it does not exist"},
      {"a file", file, "it is not a directory"},
  };
  std::set<std::string> documents;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(client_->Send(TarvoMakeThinRequest(c.dirname, kTarvoCommandFile), error)) << error;
    TarvoThinResponse reply;
    ASSERT_TRUE(client_->WaitForAny(kWait, reply, error)) << error;
    EXPECT_EQ(reply.dirname, agent_->tempDir()) << reply.text;
    EXPECT_TRUE(documents.insert(reply.filename).second) << "a name taken before: " << reply.text;
    EXPECT_EQ(ReplyDocument(reply)["result"], "failure") << reply.text;
    std::string document;
    ASSERT_TRUE(TarvoReadFile(reply.dirname + "/" + reply.filename, document));
    EXPECT_NE(document.find(std::string("The request directory is refused: ") + c.reason + "."),
              std::string::npos)
        << document;
    EXPECT_EQ(Ask("ping")["result"], "success");
  }
}

TEST_F(AgentRequestsTest, LaunchStartsASecondaryListenerThatServesOneRequest) {
  // Made as a connector makes it with mkdir under the usual umask.
  const std::string secondaryDir = scratch_.Make("secondary");
  ASSERT_EQ(chmod(secondaryDir.c_str(), 0755), 0);
  Request selection = NewRequest("ping");
  std::string error;
  ASSERT_TRUE(
      client_->Send(TarvoMakeLaunchRequest(secondaryDir, selection.dir, kTarvoCommandFile), error));
  TarvoThinResponse launch;
  ASSERT_TRUE(client_->WaitForAny(kWait, launch, error)) << error;
  EXPECT_TRUE(launch.launch) << launch.text;
  EXPECT_EQ(launch.result, "success") << launch.text;
  EXPECT_EQ(launch.portfilepath, agent_->portFileDir());

  const std::string secondaryPortFile = secondaryDir + "/vutengine.port";
  ASSERT_TRUE(WaitForPath(secondaryPortFile));
  TarvoClient secondary(secondaryPortFile);
  ASSERT_TRUE(secondary.Open(kWait, error)) << error;
  EXPECT_NE(secondary.Port(), client_->Port());
  Request request = NewRequest("status");
  TarvoThinResponse reply;
  ASSERT_TRUE(Exchange(secondary, request, reply));
  EXPECT_EQ(ReplyDocument(reply)["port"], std::to_string(secondary.Port()));
  // One request, then the secondary listener ends and takes its port file with it.
  EXPECT_TRUE(WaitForPath(secondaryPortFile, false));
  EXPECT_EQ(Ask("ping")["result"], "success");
}

TEST_F(AgentRequestsTest, LongTaskAnswersAtOnceAndWritesItsFinalDocumentLater) {
  Request request = NewRequest("longtask", {{"synchronous", "false"}, {"ms", "300"}});
  TarvoThinResponse reply;
  ASSERT_TRUE(Exchange(*client_, request, reply));
  // The only reply on the connection names the interim document. The final one is announced by its
  // name inside that document and is then waited for as a file.
  EXPECT_EQ(reply.filename, "Accepted.xml");
  auto accepted = ReplyDocument(reply);
  EXPECT_EQ(accepted["stage"], "accepted");
  ASSERT_EQ(accepted["final"], "Response.xml");
  const std::string finalPath = request.dir + "/Response.xml";
  ASSERT_TRUE(WaitForPath(finalPath));
  // The file is read as soon as its name appears, so the agent has to put it in place complete; a
  // half-written document would fail the checks below.
  auto final = DocumentAt(finalPath);
  EXPECT_EQ(final["result"], "success");
  EXPECT_EQ(final["stage"], "final");
  EXPECT_EQ(Ask("ping")["result"], "success");
}

TEST_F(AgentRequestsTest, ASecondClientWaitsUntilTheFirstHasGone) {
  TarvoClient second(agent_->portFile());
  std::string error;
  // Opening succeeds although the agent is busy with the first client, since the system completes
  // connections to a listening socket before the program accepts them. The request sent next waits
  // in the socket in the same way.
  ASSERT_TRUE(second.Open(kWait, error)) << error;
  Request request = NewRequest("ping");
  ASSERT_TRUE(second.Send(request.thin, error)) << error;
  EXPECT_EQ(Ask("ping")["result"], "success");  // the first client is still being served
  // Closing the first connection is what lets the listener turn to the second, whose waiting
  // request is then answered without being sent again.
  client_->Close();
  TarvoThinResponse reply;
  ASSERT_TRUE(second.WaitForReply(request.dir, kWait, reply, error)) << error;
  EXPECT_EQ(ReplyDocument(reply)["result"], "success");
}

class NotifyTest : public RunningAgentTest {
 protected:
  void SetUp() override {
    doService_ =
        std::make_unique<test_support::DoServiceStandIn>(scratch_.Make("do") + "/vutengine.port");
    ASSERT_TRUE(doService_->IsListening());
    RunningAgentTest::SetUp();
  }
  std::vector<std::string> AgentArgs() override {
    return {"--do-service-port-file", doService_->portFile()};
  }
  std::unique_ptr<test_support::DoServiceStandIn> doService_;
};

TEST_F(NotifyTest, NotifyReachesTheDoService) {
  Request request = NewRequest("notify");
  TarvoThinResponse reply;
  ASSERT_TRUE(Exchange(*client_, request, reply));
  EXPECT_EQ(ReplyDocument(reply)["result"], "success");
  // The success reply goes to the client and does not prove that the service was told, so the
  // message is checked at the receiving end.
  const std::optional<std::string> message = doService_->Receive();
  ASSERT_TRUE(message.has_value()) << "no message reached the DO service";
  EXPECT_NE(message->find("cname=\"notify\""), std::string::npos) << *message;
  EXPECT_NE(message->find(request.dir), std::string::npos) << *message;
}

class RuvSecondaryTest : public RunningAgentTest {
 protected:
  std::vector<std::string> AgentArgs() override {
    return {"--ruv-secondary", "--trace", "file:" + TracePath()};
  }
  std::string TracePath() const { return scratch_.path() + "/trace.log"; }
};

// In RUV secondary mode a request must carry the transient login values; the transient value
// never reaches the trace in the clear.
TEST_F(RuvSecondaryTest, RequestsNeedTheTransientValuesWhichStayOutOfTheTrace) {
  Request bare = NewRequest("ping");
  TarvoThinResponse reply;
  std::string error;
  ASSERT_TRUE(client_->Send(bare.thin, error)) << error;
  // Whatever reply comes is taken, so the check does not depend on the directory in which the
  // failure document is placed.
  ASSERT_TRUE(client_->WaitForAny(kWait, reply, error)) << error;
  EXPECT_EQ(ReplyDocument(reply)["result"], "failure") << reply.text;

  Request full = NewRequest("ping");
  // The prepared document is replaced by one with the transient element, whose value is a
  // distinctive text that could not turn up in the trace by chance.
  std::ofstream(full.dir + "/Request.xml", std::ios::trunc)
      << "<command cname=\"ping\" cse=\"e2e\"><ruv_transient_info cas_transient=\"s3cr3t-v4lue\" "
         "passport_url=\"https://passport.example\" tenant=\"t1\"/></command>";
  ASSERT_TRUE(Exchange(*client_, full, reply));
  EXPECT_EQ(ReplyDocument(reply)["result"], "success");

  client_->Close();
  // The agent is stopped before the trace is read, so lines written on its way out are searched
  // for the value as well.
  EXPECT_EQ(agent_->Stop(SIGTERM), 0) << agent_->Stderr();
  std::string trace;
  ASSERT_TRUE(TarvoReadFile(TracePath(), trace));
  EXPECT_NE(trace.find("ruv_transient_info"), std::string::npos);  // the trace is on
  EXPECT_EQ(trace.find("s3cr3t-v4lue"), std::string::npos);
}

// The listener asks "preLoginEx" for a command the default registry does not know, and the
// answer picks the registry that serves it.
TEST(AgentRegistryTest, PreLoginAnswerChoosesTheRegistry) {
  struct Case {
    const char* answer;
    const char* registry;
    const char* servedCommand;
    const char* refusedCommand;
  };
  const Case cases[] = {
      {"false", "VelTarvoWLNClientRegistry", "wlnInfo", "morvInfo"},
      {"true", "MorvTarvoClientRegistry", "morvInfo", "wlnInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer ") + c.answer);
    ScratchDir scratch;
    const std::string requests = scratch.Make("requests");
    Agent agent(scratch, {"--prelogin-answer", c.answer});
    std::string error;
    ASSERT_TRUE(agent.Start(error)) << error;
    TarvoClient client(agent.portFile());
    ASSERT_TRUE(client.Open(kWait, error)) << error;
    TarvoThinResponse reply;
    // The first request picks the registry; wlnInfo is what makes the listener ask.
    Request first = MakeRequest(requests, "wlnInfo");
    ASSERT_TRUE(Exchange(client, first, reply));
    // With the answer "true" the chosen registry does not know wlnInfo, so the request that caused
    // the question fails and morvInfo is sent in its place. With "false", wlnInfo is itself the
    // served command and its reply is the one checked below.
    if (std::string(c.servedCommand) != "wlnInfo") {
      EXPECT_EQ(ReplyDocument(reply)["result"], "failure");
      ASSERT_TRUE(Exchange(client, MakeRequest(requests, c.servedCommand), reply));
    }
    auto served = ReplyDocument(reply);
    EXPECT_EQ(served["result"], "success");
    EXPECT_EQ(served["registry"], c.registry);
    ASSERT_TRUE(Exchange(client, MakeRequest(requests, c.refusedCommand), reply));
    EXPECT_EQ(ReplyDocument(reply)["result"], "failure");
    // Asking for the status after the refused command shows that the refusal did not make the
    // listener change to the other registry.
    ASSERT_TRUE(Exchange(client, MakeRequest(requests, "status"), reply));
    EXPECT_EQ(ReplyDocument(reply)["registry"], c.registry);
    client.Close();
    EXPECT_EQ(agent.Stop(SIGTERM), 0) << agent.Stdout() << agent.Stderr();
  }
}

}  // namespace
}  // namespace e2e
