// tarvo-connect against a real agent: what it prints and its exit status on each road.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "agent_fixture.h"

namespace e2e {
namespace {

// Fixture for the tests that run the tarvo-connect program as a child process against the live
// agent. QorTemp points each run at requests_, so the request directories a run makes can be
// counted there afterwards.
class ConnectCliTest : public RunningAgentTest {
 protected:
  void SetUp() override {
    RunningAgentTest::SetUp();
    client_->Close();  // the agent serves one client at a time: leave it to tarvo-connect
  }
  ProgramResult Connect(std::vector<std::string> args) {
    // The fixture's flags go first and the caller's follow, so a repeated flag takes the caller's
    // value: {"--timeout", "0.3", "sleep", "ms=10000"} becomes "... --timeout 60 --timeout 0.3
    // sleep ms=10000" and gives up after 0.3 seconds. The same holds for a second --port-file-dir.
    std::vector<std::string> all{"--port-file-dir", agent_->portFileDir(), "--timeout", "60"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(TARVO_CONNECT_PATH, all, {"QorTemp=" + requests_});
  }
  // Counts the entries of requests_ by name prefix. A directory that cannot be opened gives 0, the
  // same as one with nothing left in it.
  int RequestDirectoriesLeft() {
    int count = 0;
    if (DIR* d = opendir(requests_.c_str())) {
      while (dirent* entry = readdir(d)) {
        // rfind with position 0 can match only at the start of the name, so this is a prefix test;
        // "." and ".." fall out by it too.
        if (std::string(entry->d_name).rfind("request-", 0) == 0) ++count;
      }
      closedir(d);
    }
    return count;
  }
};

TEST_F(ConnectCliTest, PrintsTheResponseDocumentAndExitsByItsResult) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> printed;
  };
  // Each text must occur somewhere in standard output, also in the rows that exit 1: a failure
  // document is printed like any other. The longtask row wants both stages from a single run, so
  // the program has to stay past the accepted document until the final one.
  const Case cases[] = {
      {{"ping"}, 0, {"result=\"success\"", "cname=\"ping\""}},
      {{"echo", "who=me", "n=1"}, 0, {"who=\"me\"", "n=\"1\""}},
      {{"--cse", "CAD", "status"}, 0, {"cse=\"CAD\""}},
      {{"nosuchcommand"}, 1, {"result=\"failure\""}},
      {{"sleep", "ms=soon"}, 1, {"result=\"failure\"", "whole number of milliseconds"}},
      {{"--raw", "ping"}, 0, {"SomeThing", "result=\"success\""}},
      {{"longtask", "synchronous=false", "ms=200"}, 0, {"stage=\"accepted\"", "stage=\"final\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    ProgramResult result = Connect(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    for (const std::string& text : c.printed) {
      EXPECT_NE(result.out.find(text), std::string::npos) << text << " in " << result.out;
    }
  }
  EXPECT_EQ(RequestDirectoriesLeft(), 0);  // each run cleans up after itself
}

TEST_F(ConnectCliTest, KeepLeavesTheRequestDirectoryAndSaysWhere) {
  ProgramResult result = Connect({"--keep", "ping"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(RequestDirectoriesLeft(), 1);
  // The place is told on standard error, apart from the response document on standard output.
  EXPECT_NE(result.err.find(requests_ + "/request-"), std::string::npos) << result.err;
}

TEST_F(ConnectCliTest, SendsAnExistingDocument) {
  const std::string dir = scratch_.Make("mine");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program reads it.
  std::ofstream(dir + "/MyCommand.xml") << "<command cname=\"echo\" cse=\"e2e\" x=\"y\"/>";
  ProgramResult result = Connect({"--doc", dir + "/MyCommand.xml"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("x=\"y\""), std::string::npos) << result.out;
  // No waiting is needed: the program has already exited, so the response must by now lie beside
  // the document that was sent, not under requests_.
  EXPECT_TRUE(WaitForPath(dir + "/Response.xml", true, std::chrono::seconds(0)));
}

TEST_F(ConnectCliTest, LaunchesASecondaryListenerAndTalksToIt) {
  const std::string secondary = scratch_.path() + "/secondary";  // made by tarvo-connect
  ProgramResult launch = Connect({"--launch-separate", secondary});
  EXPECT_EQ(launch.exitCode, 0) << launch.out << launch.err;
  EXPECT_NE(launch.out.find("LaunchSeparateProcess=\"true\""), std::string::npos) << launch.out;
  EXPECT_NE(launch.out.find("result=\"success\""), std::string::npos) << launch.out;
  // The listener's port file is what the next run finds it by, so the test stops here if none
  // appears.
  ASSERT_TRUE(WaitForPath(secondary + "/vutengine.port"));
  ProgramResult ping = RunProgram(TARVO_CONNECT_PATH, {"--port-file-dir", secondary, "ping"},
                                  {"QorTemp=" + requests_});
  EXPECT_EQ(ping.exitCode, 0) << ping.out << ping.err;
  // With false, WaitForPath waits for the path to go away: the one ping used the listener up, and
  // its port file goes with it.
  EXPECT_TRUE(WaitForPath(secondary + "/vutengine.port", false));
}

// Usage errors exit 2, no agent 3, a time-out 4 (a case's --timeout follows the fixture's own).
TEST_F(ConnectCliTest, UsageErrorsNoAgentAndTimeOutsExitEachWithItsOwnStatus) {
  // The directory exists but holds no port file, and so it serves both the missing document and
  // the exit 3 row.
  const std::string empty = scratch_.Make("no-agent");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* reason;
  };
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"ping", "=x"}, 2, "NAME=VALUE"},
      {{"ping", "cname=other"}, 2, "first argument"},
      {{"--timeout", "0", "ping"}, 2, "--timeout"},
      {{"--bogus", "ping"}, 2, "unknown flag"},
      {{"--doc", empty + "/missing.xml"}, 2, "cannot read"},
      {{"--port-file-dir", empty, "ping"}, 3, "no agent"},
      {{"--timeout", "0.3", "sleep", "ms=10000"}, 4, "in time"},
  };
  for (const Case& c : cases) {
    // The first row has no arguments, so args[0] may not be read there.
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args[0]);
    ProgramResult result = Connect(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  }
}

// A port that nothing listens on (the system gave it, and it was let go).
int FreedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so sin_port is 0 and bind lets the system choose a free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  // bind does not write the chosen port back into address; getsockname does, in network byte
  // order, hence the ntohs below.
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  return ntohs(address.sin_port);
}

// Uses no agent fixture: each row sets up a port file directory that leads to no agent, and the
// message must name that particular cause.
TEST(ConnectNoAgentTest, SaysWhatItFoundAndOnlyFittingAdvice) {
  ScratchDir scratch;
  const std::string port = std::to_string(FreedPort());
  struct Case {
    const char* label;
    bool hasPortFile;
    std::string content;  // of vutengine.port
    std::vector<const char*> told;
  };
  // The "abc\n" row expects the newline spelt out as \x0a, so control characters from the file do
  // not reach the message raw.
  const Case cases[] = {
      {"empty port file", true, "", {"holds no port number (it is empty)"}},
      {"no number", true, "abc\n", {"holds no port number: \"abc\\x0a\""}},
      {"nobody listens", true, port + "\n", {"names port", ", but nothing listens on 127.0.0.1:"}},
      {"no port file", false, "", {"there is no port file", "secondary listener"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // One directory per label keeps a row's port file out of the next row's sight, which the last
    // row depends on.
    const std::string dir = scratch.Make(c.label);
    if (c.hasPortFile) std::ofstream(dir + "/vutengine.port") << c.content;
    ProgramResult result = RunProgram(TARVO_CONNECT_PATH, {"--port-file-dir", dir, "ping"},
                                      {"QorTemp=" + scratch.path()});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("no agent"), std::string::npos) << result.err;
    for (const char* text : c.told) {
      EXPECT_NE(result.err.find(text), std::string::npos) << text << " in " << result.err;
    }
    // The directory was named on the command line, so advice to start the agent would not fit.
    EXPECT_EQ(result.err.find("start one"), std::string::npos) << result.err;
  }
  // The agent's own default directory: there, starting the agent is the advice.
  ProgramResult defaulted =
      RunProgram(TARVO_CONNECT_PATH, {"ping"},
                 {"XDG_RUNTIME_DIR=" + scratch.path() + "/xdg", "QorTemp=" + scratch.path()});
  EXPECT_EQ(defaulted.exitCode, 3);
  // Without --port-file-dir the directory is derived from XDG_RUNTIME_DIR, here scratch/xdg plus
  // "/tarvo"; nothing in this test creates it.
  EXPECT_NE(defaulted.err.find(scratch.path() + "/xdg/tarvo"), std::string::npos) << defaulted.err;
  EXPECT_NE(defaulted.err.find("start one with: tarvo-agent"), std::string::npos) << defaulted.err;
}

TEST_F(ConnectCliTest, AfterASecondaryListenerHasEndedItDoesNotAdviseStartingTheAgent) {
  const std::string secondary = scratch_.path() + "/secondary";
  ASSERT_EQ(Connect({"--launch-separate", secondary}).exitCode, 0);
  ASSERT_TRUE(WaitForPath(secondary + "/vutengine.port"));
  std::vector<std::string> env{"QorTemp=" + requests_};
  EXPECT_EQ(RunProgram(TARVO_CONNECT_PATH, {"--port-file-dir", secondary, "ping"}, env).exitCode,
            0);
  // The file must be gone before the next run, or that run could report a port nobody listens on
  // instead of a missing port file.
  ASSERT_TRUE(WaitForPath(secondary + "/vutengine.port", false));
  ProgramResult after = RunProgram(TARVO_CONNECT_PATH, {"--port-file-dir", secondary, "ping"}, env);
  EXPECT_EQ(after.exitCode, 3);
  EXPECT_NE(after.err.find("there is no port file"), std::string::npos) << after.err;
  EXPECT_EQ(after.err.find("start one"), std::string::npos) << after.err;
  EXPECT_EQ(Connect({"ping"}).exitCode, 0);  // the agent itself serves on
}

}  // namespace
}  // namespace e2e
