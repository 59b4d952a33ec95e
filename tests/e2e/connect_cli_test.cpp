// tarvo-connect against a real agent: what it prints and its exit status on each road.
#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include "agent_fixture.h"

namespace e2e {
namespace {

class ConnectCliTest : public RunningAgentTest {
 protected:
  void SetUp() override {
    RunningAgentTest::SetUp();
    client_->Close();  // the agent serves one client at a time: leave it to tarvo-connect
  }
  ProgramResult Connect(std::vector<std::string> args) {
    std::vector<std::string> all{"--port-file-dir", agent_->portFileDir(), "--timeout", "60"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(TARVO_CONNECT_PATH, all, {"QorTemp=" + requests_});
  }
  int RequestDirectoriesLeft() {
    int count = 0;
    if (DIR* d = opendir(requests_.c_str())) {
      while (dirent* entry = readdir(d)) {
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
  EXPECT_NE(result.err.find(requests_ + "/request-"), std::string::npos) << result.err;
}

TEST_F(ConnectCliTest, SendsAnExistingDocument) {
  const std::string dir = scratch_.Make("mine");
  std::ofstream(dir + "/MyCommand.xml") << "<command cname=\"echo\" cse=\"e2e\" x=\"y\"/>";
  ProgramResult result = Connect({"--doc", dir + "/MyCommand.xml"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("x=\"y\""), std::string::npos) << result.out;
  EXPECT_TRUE(WaitForPath(dir + "/Response.xml", true, std::chrono::seconds(0)));
}

TEST_F(ConnectCliTest, LaunchesASecondaryListenerAndTalksToIt) {
  const std::string secondary = scratch_.path() + "/secondary";  // made by tarvo-connect
  ProgramResult launch = Connect({"--launch-separate", secondary});
  EXPECT_EQ(launch.exitCode, 0) << launch.out << launch.err;
  EXPECT_NE(launch.out.find("LaunchSeparateProcess=\"true\""), std::string::npos) << launch.out;
  EXPECT_NE(launch.out.find("result=\"success\""), std::string::npos) << launch.out;
  ASSERT_TRUE(WaitForPath(secondary + "/vutengine.port"));
  ProgramResult ping = RunProgram(TARVO_CONNECT_PATH, {"--port-file-dir", secondary, "ping"},
                                  {"QorTemp=" + requests_});
  EXPECT_EQ(ping.exitCode, 0) << ping.out << ping.err;
  EXPECT_TRUE(WaitForPath(secondary + "/vutengine.port", false));
}

TEST_F(ConnectCliTest, UsageErrorsNoAgentAndTimeOutsExitTwo) {
  const std::string empty = scratch_.Make("no-agent");
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{}, "no command"},
      {{"ping", "=x"}, "NAME=VALUE"},
      {{"ping", "cname=other"}, "first argument"},
      {{"--timeout", "0", "ping"}, "--timeout"},
      {{"--bogus", "ping"}, "unknown flag"},
      {{"--doc", empty + "/missing.xml"}, "cannot read"},
      {{"--port-file-dir", empty, "ping"}, "no agent"},
      {{"--timeout", "1", "sleep", "ms=10000"}, "in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args[0]);
    ProgramResult result = Connect(c.args);
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace e2e
