// The connector kit against the real tarvo-agent: several requests in flight from several threads,
// an asynchronous command, failures, a secondary listener, time-outs, the end of the agent, and
// the refusal of a port that belongs to another user.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "support/wait.h"
#include "tarvo/connect/Connect.h"

namespace kit = tarvo::connect;
using namespace std::chrono_literals;

namespace e2e {
namespace {

class ConnectKitTest : public RunningAgentTest {
 protected:
  void SetUp() override {
    RunningAgentTest::SetUp();
    client_->Close();  // the agent serves one client at a time: this one is the kit's
    connection_ = kit::Connection::Open(agent_->portFileDir(), kWait);
    connection_.SetIntegration("e2e");
    connection_.SetRequestBase(requests_);
  }
  void TearDown() override {
    connection_.Close();
    RunningAgentTest::TearDown();
  }
  kit::Connection connection_;
};

TEST_F(ConnectKitTest, FindsTheAgentAndItsProcess) {
  const kit::AgentAddress& address = connection_.Address();
  EXPECT_EQ(address.pid, agent_->pid());
  kit::Result status = connection_.Call(kit::Command("status"), kWait);
  EXPECT_EQ(status.Get("port"), std::to_string(address.port));
  EXPECT_EQ(status.Get("cse"), "e2e");
  EXPECT_NO_THROW(kit::CheckListenerOwner(address.port));
}

TEST_F(ConnectKitTest, SeveralRequestsInFlightFromSeveralThreads) {
  constexpr int kThreads = 6;
  std::mutex mutex;
  std::vector<std::string> finished;  // in the order the replies came
  std::vector<std::future<void>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::async(std::launch::async, [&, i] {
      // The first thread's command runs longest: the others' replies pass it.
      kit::Command command = i == 0 ? kit::Command("sleep").Set("ms", "1500")
                                    : kit::Command("echo").Set("n", std::to_string(i));
      kit::Result result = connection_.Call(command, kWait);
      EXPECT_EQ(result.Get("result"), "success");
      if (i != 0) {
        EXPECT_EQ(result.Get("n"), std::to_string(i));
      }
      std::lock_guard<std::mutex> lock(mutex);
      finished.push_back(result.Get("cname"));
    }));
    if (i == 0) std::this_thread::sleep_for(100ms);  // sent first
  }
  for (auto& thread : threads) thread.get();
  ASSERT_EQ(finished.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(finished.back(), "sleep");
}

TEST_F(ConnectKitTest, SeveralSubmittedAsynchronouslyFromOneThread) {
  std::vector<std::future<kit::Result>> futures;
  for (int ms : {600, 300, 0})
    futures.push_back(connection_.SubmitAsync(kit::Command("sleep").Set("ms", ms)));
  // Nothing blocks meanwhile: the caller's own call is served while the others sleep.
  EXPECT_EQ(connection_.Call(kit::Command("ping"), kWait).Get("result"), "success");
  EXPECT_EQ(futures[2].get().GetInt("ms"), 0);
  EXPECT_EQ(futures[1].get().GetInt("ms"), 300);
  EXPECT_EQ(futures[0].get().GetInt("ms"), 600);

  // The callback form, a failure and a time-out among them.
  std::mutex mutex;
  std::vector<std::string> outcomes;
  test_support::Gate all;
  auto record = [&](std::future<kit::Result> done) {
    std::string outcome;
    try {
      outcome = done.get().Get("cname");
    } catch (const kit::FailureError& e) {
      outcome = "failure " + e.GetResult().Get("cname");
    } catch (const kit::TimeoutError&) {
      outcome = "timeout";
    }
    std::lock_guard<std::mutex> lock(mutex);
    outcomes.push_back(outcome);
    if (outcomes.size() == 3) all.Open();
  };
  connection_.SubmitAsync(kit::Command("sleep").Set("ms", 2000), record, 100ms);
  connection_.SubmitAsync(kit::Command("nosuchcommand"), record, kWait);
  connection_.SubmitAsync(kit::Command("echo"), record, kWait);
  ASSERT_TRUE(all.Wait(kWait));
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"echo", "failure nosuchcommand", "timeout"}));
}

TEST_F(ConnectKitTest, ClosingEndsTheWaitsSubmittedAsynchronously) {
  std::future<kit::Result> slow = connection_.SubmitAsync(kit::Command("sleep").Set("ms", 5000));
  test_support::Gate closed;
  // A callback may close its own connection.
  connection_.SubmitAsync(kit::Command("ping"), [&](std::future<kit::Result> done) {
    EXPECT_EQ(done.get().Get("result"), "success");
    connection_.Close();
    closed.Open();
  });
  ASSERT_TRUE(closed.Wait(kWait));
  EXPECT_THROW(slow.get(), kit::ConnectionLostError);
  EXPECT_THROW(connection_.SubmitAsync(kit::Command("ping")), kit::ConnectionLostError);
}

// What a logging hook is told, in a form a test can compare.
class LogRecorder {
 public:
  kit::LogHook Hook() {
    return [this](const kit::LogRecord& record) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    };
  }
  std::vector<kit::LogRecord> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    for (const kit::LogRecord& r : Records()) {
      events.push_back(std::string(kit::LogEventName(r.event)) + (r.ok ? "" : " failed") +
                       (r.cname.empty() ? "" : " " + r.cname));
    }
    return events;
  }

 private:
  std::mutex mutex_;
  std::vector<kit::LogRecord> records_;
};

TEST_F(ConnectKitTest, TheLoggingHookHearsEveryStepAndNoValue) {
  LogRecorder recorder;
  kit::Connection logged = kit::Connection::Open(agent_->portFileDir(), kWait, recorder.Hook());
  logged.SetIntegration("e2e");
  logged.SetRequestBase(requests_);
  kit::Result echoed = logged.Call(kit::Command("echo").Set("password", "s3cret"), kWait);
  logged.Call(kit::Command("nosuchcommand"), kWait, kit::CallOptions{false});
  EXPECT_THROW(logged.Call(kit::Command("sleep").Set("ms", 2000), 50ms), kit::TimeoutError);
  logged.Close();
  EXPECT_THROW(logged.Call(kit::Command("ping"), kWait), kit::ConnectionLostError);
  EXPECT_EQ(recorder.Events(),
            (std::vector<std::string>{"connect", "owner-check", "send echo", "reply echo",
                                      "send nosuchcommand", "reply failed nosuchcommand",
                                      "send sleep", "timeout failed sleep", "lost failed ping"}));
  const std::vector<kit::LogRecord> records = recorder.Records();
  for (const kit::LogRecord& record : records) {
    EXPECT_EQ(record.port, logged.Address().port) << record.text;
    EXPECT_EQ(record.text.find("s3cret"), std::string::npos) << record.text;
  }
  EXPECT_EQ(records[3].dir, echoed.dir);
  EXPECT_EQ(records[3].path, echoed.path);
  EXPECT_NE(records[7].text.find("no reply in time"), std::string::npos) << records[7].text;

  // The global hook serves the connections without one of their own.
  LogRecorder global;
  kit::SetLogHook(global.Hook());
  connection_.Call(kit::Command("ping"), kWait);
  kit::Connection own = kit::Connection::Open(agent_->portFileDir(), kWait, recorder.Hook());
  own.Close();
  kit::SetLogHook(nullptr);
  connection_.Call(kit::Command("ping"), kWait);
  EXPECT_EQ(global.Events(), (std::vector<std::string>{"send ping", "reply ping"}));
}

TEST_F(ConnectKitTest, ARestartedAgentIsReconnectedToOnceAndNoRequestIsSentTwice) {
  LogRecorder recorder;
  connection_.SetLogHook(recorder.Hook());
  const long firstPid = connection_.Address().pid;
  std::string error;
  ASSERT_EQ(agent_->Stop(SIGTERM), 0);
  ASSERT_TRUE(agent_->Start(error)) << error;
  // Nothing of this request reached the old agent: it goes to the new one.
  kit::Result status = connection_.Call(kit::Command("status"), kWait);
  EXPECT_EQ(status.Get("result"), "success");
  EXPECT_EQ(connection_.Address().pid, agent_->pid());
  EXPECT_NE(connection_.Address().pid, firstPid);
  EXPECT_EQ(status.Get("cse"), "e2e");  // the settings went along

  // A request the agent may have read is never sent again when the connection ends under it.
  kit::Ticket sleeping = connection_.Submit(kit::Command("sleep").Set("ms", 5000));
  ASSERT_EQ(agent_->Stop(SIGKILL), -1);
  try {
    connection_.Wait(sleeping, kWait);
    ADD_FAILURE() << "answered";
  } catch (const kit::ConnectionLostError& e) {
    EXPECT_NE(std::string(e.what()).find("may have run, so it is not sent again"),
              std::string::npos)
        << e.what();
  }
  // The killed agent's port and process-id files are still there: the new one is waited for
  // by its own.
  std::remove(agent_->portFile().c_str());
  std::remove(agent_->pidFile().c_str());
  ASSERT_TRUE(agent_->Start(error)) << error;
  EXPECT_EQ(connection_.Call(kit::Command("ping"), kWait).Get("result"), "success");
  std::vector<std::string> sends;
  for (const std::string& event : recorder.Events()) {
    if (event.rfind("send", 0) == 0 || event == "connect") sends.push_back(event);
  }
  EXPECT_EQ(sends, (std::vector<std::string>{"connect", "send status", "send sleep", "connect",
                                             "send ping"}));

  // Without an agent, the call fails at once, once, saying why.
  ASSERT_EQ(agent_->Stop(SIGTERM), 0);
  try {
    connection_.Call(kit::Command("ping"), kWait);
    ADD_FAILURE() << "answered";
  } catch (const kit::ConnectionLostError& e) {
    EXPECT_NE(std::string(e.what()).find("no new one could be made"), std::string::npos)
        << e.what();
  }
  ASSERT_TRUE(agent_->Start(error)) << error;  // for TearDown
}

// The agent hands an idle client's place to a connector that waits for one.
class ConnectKitIdleTest : public ConnectKitTest {
 protected:
  std::vector<std::string> AgentEnv() override {
    return {"TARVO_MAX_CLIENTS=1", "TARVO_IDLE_CLIENT_MS=200"};
  }
};

TEST_F(ConnectKitIdleTest, AConnectionDroppedWhileIdleIsMadeAgain) {
  EXPECT_EQ(connection_.Call(kit::Command("ping"), kWait).Get("result"), "success");
  {
    kit::Connection other = kit::Connection::Open(agent_->portFileDir(), kWait);
    other.SetIntegration("e2e");
    other.SetRequestBase(requests_);
    EXPECT_EQ(other.Call(kit::Command("ping"), kWait).Get("result"), "success");
  }
  EXPECT_EQ(connection_.Call(kit::Command("ping"), kWait).Get("result"), "success");
}

TEST_F(ConnectKitTest, AnAsynchronousCommandIsFollowedToItsFinalDocument) {
  kit::Result accepted = connection_.Call(
      kit::Command("longtask").Set("synchronous", "false").Set("ms", "300"), kWait);
  EXPECT_EQ(accepted.Get("stage"), "accepted");
  EXPECT_EQ(accepted.path, accepted.dir + "/Accepted.xml");
  kit::Result final = connection_.WaitForFinal(accepted, kWait);
  EXPECT_EQ(final.Get("stage"), "final");
  EXPECT_EQ(final.path, accepted.dir + "/Response.xml");
}

TEST_F(ConnectKitTest, NumbersAndFlagsAreWrittenAsTheAgentReadsThem) {
  EXPECT_EQ(connection_.Call(kit::Command("sleep").Set("ms", 20), kWait).GetInt("ms"), 20);
  kit::Result accepted =
      connection_.Call(kit::Command("longtask").Set("synchronous", false).Set("ms", 10), kWait);
  EXPECT_EQ(accepted.Get("stage"), "accepted");
  EXPECT_EQ(connection_.WaitForFinal(accepted, kWait).GetInt("ms"), 10);
  kit::Result echoed =
      connection_.Call(kit::Command("echo").Set("ratio", 0.1).Set("on", true), kWait);
  EXPECT_EQ(echoed.GetDouble("ratio"), 0.1);
  EXPECT_TRUE(echoed.GetBool("on"));
  EXPECT_THROW(echoed.GetInt("ratio"), kit::Error);
}

TEST_F(ConnectKitTest, FailureDocumentsCarryTheirReasonAndCode) {
  try {
    connection_.Call(kit::Command("nosuchcommand"), kWait);
    ADD_FAILURE() << "no failure";
  } catch (const kit::FailureError& e) {
    EXPECT_FALSE(e.Reason().empty());
    EXPECT_TRUE(e.GetResult().IsFailure());
    EXPECT_EQ(e.GetResult().Get("cname"), "nosuchcommand");
  }
  kit::Result kept =
      connection_.Call(kit::Command("sleep").Set("ms", "soon"), kWait, kit::CallOptions{false});
  EXPECT_TRUE(kept.IsFailure());
  EXPECT_NE(kept.Reason().find("whole number of milliseconds"), std::string::npos) << kept.Reason();
}

TEST_F(ConnectKitTest, AReplyCanBeWaitedForAgainAfterATimeOut) {
  kit::Ticket ticket = connection_.Submit(kit::Command("sleep").Set("ms", "1000"));
  EXPECT_THROW(connection_.Wait(ticket, 100ms), kit::TimeoutError);
  EXPECT_EQ(connection_.Wait(ticket, kWait).Get("ms"), "1000");
  EXPECT_EQ(connection_.Call(kit::Command("ping"), kWait).Get("result"), "success");
}

TEST_F(ConnectKitTest, ASecondaryListenerServesOneRequest) {
  const std::string second = scratch_.path() + "/second";  // made by the kit
  kit::Connection secondary = connection_.LaunchSecondary(second, kWait);
  EXPECT_NE(secondary.Address().port, connection_.Address().port);
  secondary.SetRequestBase(requests_);
  EXPECT_EQ(secondary.Call(kit::Command("ping").Set("cse", "e2e"), kWait).Get("result"), "success");
  EXPECT_TRUE(WaitForPath(second + "/vutengine.port", false));
  try {
    kit::Connection::Open(second, kWait);
    ADD_FAILURE() << "the secondary listener still serves";
  } catch (const kit::NoAgentError& e) {
    EXPECT_EQ(e.Reason(), kit::NoAgentReason::kNoPortFile) << e.what();
  }
  // The main listener serves on.
  EXPECT_EQ(connection_.Call(kit::Command("ping"), kWait).Get("result"), "success");
}

TEST_F(ConnectKitTest, AfterALogoutTheConnectionIsLost) {
  EXPECT_EQ(connection_.Call(kit::Command("logout"), kWait).Get("result"), "success");
  EXPECT_EQ(agent_->WaitForExit(), 0);
  try {
    connection_.Call(kit::Command("ping"), kWait);
    ADD_FAILURE() << "answered after the logout";
  } catch (const kit::ConnectionLostError&) {
  } catch (const kit::Error& e) {
    ADD_FAILURE() << "not a lost connection: " << e.what();
  }
}

// A command document whose attribute names hold characters that the agent reads (XML 1.0 allows
// them in names since its fifth edition) but expat does not: echo writes them back, and the kit
// says why it cannot read the response document.
TEST_F(ConnectKitTest, AnEchoedNameThatExpatRefusesIsNamedAsTheCause) {
  const std::string dir = scratch_.Make("newer-names");
  std::ofstream(dir + "/Request.xml")
      << "<command cname=\"echo\" cse=\"e2e\" a\xF0\x90\x80\x80=\"1\"/>";
  kit::Ticket ticket = connection_.SubmitDocument(dir + "/Request.xml");
  try {
    connection_.Wait(ticket, kWait);
    ADD_FAILURE() << "read";
  } catch (const kit::ProtocolError& e) {
    EXPECT_NE(std::string(e.what()).find("a name there holds U+10000"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(connection_.Call(kit::Command("ping"), kWait).Get("result"), "success");
}

// The catalogue of the agent's messages is found without QOR_MSG_PATH by a program run from the
// build tree, so a failure reason reads as it should.
class CatalogueTest : public ConnectKitTest {
 protected:
  std::vector<std::string> AgentEnv() override { return {"QOR_MSG_PATH"}; }
};

TEST_F(CatalogueTest, AFailureReasonComesFromTheShippedCatalogue) {
  // A command only a specific registry has: the listener chooses it and reads no more documents
  // itself, so the request processor meets the broken one below.
  EXPECT_EQ(connection_.Call(kit::Command("wlnInfo"), kWait).Get("result"), "success");
  const std::string dir = scratch_.Make("bad-document");
  std::ofstream(dir + "/Request.xml") << "<command cname=\"echo\" cse=\"e2e\"";  // cut short
  kit::Ticket ticket = connection_.SubmitDocument(dir + "/Request.xml");
  kit::Result result = connection_.Wait(ticket, kWait, kit::CallOptions{false});
  EXPECT_TRUE(result.IsFailure());
  EXPECT_EQ(result.ErrorCode(), "RUV0391010657");
  EXPECT_EQ(result.Reason(), "Invalid request format, error while parsing the request.");
}

// As root only: a listener of another user on the port a port file names is never talked to.
TEST(ConnectKitOwnerTest, APortOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int report[2];
  int hold[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // only system calls from here on
    close(report[0]);
    close(hold[1]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      _exit(11);
    }
    std::uint16_t port = ntohs(address.sin_port);
    if (write(report[1], &port, sizeof port) != sizeof port) _exit(12);
    char byte;
    while (read(hold[0], &byte, 1) > 0) {
    }
    _exit(0);  // the parent is done
  }
  close(report[1]);
  close(hold[0]);
  std::uint16_t port = 0;
  ASSERT_EQ(read(report[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ScratchDir scratch;
  const std::string dir = scratch.Make("run");
  std::ofstream(dir + "/vutengine.port") << port << "\n";

  try {
    kit::Connection::Open(dir, kWait);
    ADD_FAILURE() << "connected to another user's listener";
  } catch (const kit::ForeignListenerError& e) {
    EXPECT_EQ(e.Uid(), 65534);
    EXPECT_EQ(e.Port(), port);
    EXPECT_NE(std::string(e.what()).find("belongs to uid 65534"), std::string::npos) << e.what();
  }
  EXPECT_THROW(kit::CheckListenerOwner(port), kit::ForeignListenerError);
  ProgramResult connect =
      RunProgram(TARVO_CONNECT_PATH, {"--port-file-dir", dir, "ping"}, {"QorTemp=" + dir});
  EXPECT_EQ(connect.exitCode, 3);  // no agent of this user there
  EXPECT_NE(connect.err.find("belongs to uid 65534"), std::string::npos) << connect.err;

  close(hold[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "10 setuid, 11 listen, 12 report";
}

}  // namespace
}  // namespace e2e
