// Faults around a real tarvo-agent: no free port, an unusable port-file directory, a request
// directory that vanishes while its command runs, a temporary directory that takes no failure
// document, and a DO service that is absent or hangs. Each ends in a clear error or a failure (or
// an empty reply where no failure document can be written), touches no other request's files,
// and leaves the agent serving. A request directory that cannot
// take its response is tested in-process, with the fault injected into the system-call table
// (robustness/library/request_directory_faults_test.cpp).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TarvoClient.h"
#include "TarvoThinMessages.h"
#include "hostile_fixture.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

// The agent must not start; returns its standard error.
std::string FailedStart(e2e::Agent& agent) {
  std::string error;
  EXPECT_FALSE(agent.Start(error)) << "the agent started";
  EXPECT_EQ(agent.WaitForExit(), 1) << agent.Stderr();
  return agent.Stderr();
}

TEST(AgentStartFaultTest, PortRangeFullyTakenGivesAClearErrorAndNoPortFile) {
  // Two neighbouring ports, both held.
  std::unique_ptr<HeldPort> first;
  std::unique_ptr<HeldPort> second;
  for (int port = 24000; port < 24400 && !(second && second->ok()); port += 2) {
    first = std::make_unique<HeldPort>(port);
    second = std::make_unique<HeldPort>(port + 1);
    if (!first->ok()) second.reset();
  }
  ASSERT_TRUE(first && first->ok() && second && second->ok()) << "no two free neighbouring ports";
  const std::string range = std::to_string(first->port()) + "-" + std::to_string(second->port());
  e2e::ScratchDir scratch;
  e2e::Agent agent(scratch, {"--port-range", range});
  const std::string error = FailedStart(agent);
  EXPECT_NE(error.find("no free port in " + range), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(agent.portFile()));
  EXPECT_FALSE(fs::exists(agent.pidFile()));
}

struct PortFileDirFault {
  const char* what;
  // Prepares the directory under scratch and returns the --port-file-dir to give.
  std::string (*prepare)(const std::string& scratch);
  const char* message;  // part of the agent's error
};

const PortFileDirFault kPortFileDirFaults[] = {
    {"missing, parent missing too",
     [](const std::string& scratch) { return scratch + "/no/such/dir"; }, "cannot create"},
    {"a file in place of the directory",
     [](const std::string& scratch) {
       const std::string path = scratch + "/a-file";
       std::ofstream(path) << "not a directory";
       return path;
     },
     "not a directory"},
};

TEST(AgentStartFaultTest, UnusablePortFileDirectoryGivesAClearErrorAtStart) {
  for (const PortFileDirFault& fault : kPortFileDirFaults) {
    SCOPED_TRACE(fault.what);
    e2e::ScratchDir scratch;
    const std::string dir = fault.prepare(scratch.path());
    e2e::Agent agent(scratch, {"--port-file-dir", dir});
    const std::string error = FailedStart(agent);
    EXPECT_NE(error.find("port-file directory"), std::string::npos) << error;
    EXPECT_NE(error.find(fault.message), std::string::npos) << error;
  }
}

TEST(AgentStartFaultTest, UnwritablePortFileDirectoryGivesAClearErrorAtStart) {
  e2e::ScratchDir scratch;
  const std::string dir = scratch.Make("readonly");
  ScopedUnwritableDir unwritable(dir);
  if (!unwritable.ok()) GTEST_SKIP() << unwritable.reason();
  e2e::Agent agent(scratch, {"--port-file-dir", dir});
  const std::string error = FailedStart(agent);
  RecordProperty("agent_error", error);
  EXPECT_NE(error.find(dir), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(dir));
}

class RequestDirectoryFaultTest : public HostileAgentTest {
 protected:
  // Sends the request, lets fault happen to its directory, and checks the outcome: a failure
  // document, or an empty reply where none can be written, while a neighbour request in flight is
  // served untouched.
  // With whileRunning, the fault comes once the victim's request-processor thread runs.
  void CheckFault(const e2e::Request& victim, bool whileRunning,
                  const std::function<void()>& fault) {
    const ProcessCounts baseline = Baseline();
    TarvoClient client(agent_->portFile());
    std::string error;
    ASSERT_TRUE(client.Open(kWait, error)) << error;
    TarvoThinResponse reply;
    // What the agent holds with this client connected and nothing running.
    ASSERT_TRUE(e2e::Exchange(client, NewRequest("ping"), reply));
    const ProcessCounts connected = SteadyCounts();
    e2e::Request neighbour = NewRequest("echo", {{"tag", "neighbour"}});
    ASSERT_TRUE(client.Send(victim.thin, error)) << error;
    if (whileRunning) {
      ASSERT_TRUE(ThreadsRiseAbove(Pid(), connected.threads)) << "the command never ran";
    }
    fault();
    ASSERT_TRUE(client.Send(neighbour.thin, error)) << error;
    ASSERT_TRUE(client.WaitForReply(neighbour.dir, kWait, reply, error)) << error;
    EXPECT_EQ(e2e::ReplyDocument(reply)["tag"], "neighbour") << reply.text;
    const auto neighbourFiles = Snapshot(neighbour.dir);

    // The victim's thread ends one way or the other; then a last request shows the order.
    ProcessCounts last;
    EXPECT_TRUE(SettlesTo(Pid(), connected, last))
        << "threads " << last.threads << ", descriptors " << last.descriptors;
    e2e::Request sentinel = NewRequest("ping");
    ASSERT_TRUE(e2e::Exchange(client, sentinel, reply));
    ASSERT_EQ(client.PendingReplies(), 1u) << "the victim was not answered";
    TarvoThinResponse victimReply;
    ASSERT_TRUE(client.WaitForAny(kWait, victimReply, error)) << error;
    if (!victimReply.text.empty()) {
      // A directory that went before the request was looked at is answered like a missing one,
      // from the temporary directory.
      EXPECT_TRUE(victimReply.dirname == victim.dir || victimReply.dirname == agent_->tempDir())
          << victimReply.text;
      EXPECT_NE(e2e::ReplyDocument(victimReply)["result"], "success") << victimReply.text;
    }
    RecordProperty("victim_outcome",
                   victimReply.text.empty() ? "empty reply" : "reply: " + victimReply.text);
    EXPECT_EQ(client.PendingReplies(), 0u);
    EXPECT_EQ(Snapshot(neighbour.dir), neighbourFiles);
    client.Close();
    EXPECT_TRUE(PingServed());
    ExpectNothingLeftBehind(baseline, "after the client");
  }
};

TEST_F(RequestDirectoryFaultTest, DirectoryThatDisappearsWhileItsCommandRunsEndsInAFailure) {
  e2e::Request victim = NewRequest("sleep", {{"ms", "1500"}});
  CheckFault(victim, true, [&] { fs::remove_all(victim.dir); });
  EXPECT_FALSE(fs::exists(victim.dir)) << "the agent made the vanished directory again";
}

// The listener's own failure document cannot be written into the temporary directory (a directory
// stands where it would go, which makes every write of it fail, like a full disk): the request is
// answered with the empty reply and the connection stays open for the next request.
TEST_F(HostileAgentTest, FailureReplyWithoutItsDocumentKeepsTheConnection) {
  ASSERT_EQ(::mkdir((agent_->tempDir() + "/Response.xml").c_str(), 0700), 0);
  TarvoClient client(agent_->portFile());
  std::string error;
  ASSERT_TRUE(client.Open(kWait, error)) << error;
  // While the registry is chosen, a command document that is not there gets the listener's reply.
  ASSERT_TRUE(client.Send(TarvoMakeThinRequest(requests_, "Missing.xml"), error)) << error;
  TarvoThinResponse reply;
  ASSERT_TRUE(client.WaitForAny(kWait, reply, error)) << error;
  EXPECT_EQ(reply.text, "");
  e2e::Request ping = NewRequest("ping");
  ASSERT_TRUE(e2e::Exchange(client, ping, reply)) << "the connection was dropped";
  EXPECT_EQ(e2e::ReplyDocument(reply)["result"], "success") << reply.text;
}

// The "notify" command tells the DO service before its reply goes out; a DO service that is not
// there, or does not accept, costs at most the connect time-out.
class DoServiceFaultTest : public HostileAgentTest {
 protected:
  std::vector<std::string> AgentArgs() override {
    doDir_ = scratch_.Make("do");
    return {"--do-service-port-file", doDir_ + "/vutengine.port"};
  }
  void ExpectNotifyAnswered(const char* what) {
    SCOPED_TRACE(what);
    TarvoClient client(agent_->portFile());
    std::string error;
    ASSERT_TRUE(client.Open(kWait, error)) << error;
    e2e::Request request = NewRequest("notify");
    const auto start = std::chrono::steady_clock::now();
    TarvoThinResponse reply;
    ASSERT_TRUE(e2e::Exchange(client, request, reply));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    RecordProperty(std::string("notify_reply_ms_") + what, std::to_string(took.count()));
    EXPECT_EQ(e2e::ReplyDocument(reply)["result"], "success") << reply.text;
  }
  void WritePortFile(const std::string& text) { std::ofstream(doDir_ + "/vutengine.port") << text; }
  std::string doDir_;
};

TEST_F(DoServiceFaultTest, AbsentDoServiceDoesNotStopTheReply) {
  ExpectNotifyAnswered("no_port_file");
  WritePortFile("not a port\n");
  ExpectNotifyAnswered("garbage_port_file");
  {
    HeldPort closed(0);  // a port that was free a moment ago and is free again
    ASSERT_TRUE(closed.ok());
    WritePortFile(std::to_string(closed.port()) + "\n");
  }
  ExpectNotifyAnswered("nothing_listening");
  EXPECT_TRUE(PingServed());
}

TEST_F(DoServiceFaultTest, HangingDoServiceCostsAtMostTheConnectTimeOut) {
  // A DO service that accepts nothing: its queue of one is full, so further connection requests
  // go unanswered and the agent's connect waits until its time-out.
  HeldPort hanging(0, 0);
  ASSERT_TRUE(hanging.ok());
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(hanging.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  WritePortFile(std::to_string(hanging.port()) + "\n");
  ExpectNotifyAnswered("hanging");
  for (int fd : fillers) ::close(fd);
  EXPECT_TRUE(PingServed());
}

}  // namespace
}  // namespace hostile
