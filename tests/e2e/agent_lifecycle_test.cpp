// The agent's life: start-up checks and flags, the ways it ends (signals, a connector's logout),
// and the refusal of clients of another user.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "agent_fixture.h"
#include "directory_faults.h"

namespace e2e {
namespace {

// Whether a file of that name lies anywhere below dir.
bool ContainsFile(const std::string& dir, const std::string& name, std::string* path = nullptr) {
  // Searches depth first and stops at the first match; a directory that cannot be opened, or is
  // not there, counts as not holding the file.
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(d)) {
    std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    std::string full = dir + "/" + child;
    struct stat st {};
    // Because lstat does not follow symbolic links, a link to a directory is never descended into
    // and a loop of links cannot trap the search. An entry that has vanished since readdir is
    // passed over.
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) ? ContainsFile(full, name, path) : child == name) {
      // The innermost call fills in the path first, and the emptiness test keeps the outer calls
      // from overwriting it. For dump/7/a.xml the inner call stores that full path, while the
      // outer one, whose full is dump/7, leaves it alone. A caller must therefore pass in an empty
      // string.
      if (path != nullptr && path->empty()) *path = full;
      found = true;
      // Leaving by break rather than return lets closedir run on a match too.
      break;
    }
  }
  closedir(d);
  return found;
}

using AgentLifecycleTest = RunningAgentTest;

TEST_F(AgentLifecycleTest, ConnectorLogoutEndsTheAgentWithZeroAndItsFilesGone) {
  Request request = NewRequest("logout");
  TarvoThinResponse reply;
  ASSERT_TRUE(Exchange(*client_, request, reply));
  EXPECT_EQ(ReplyDocument(reply)["result"], "success");
  EXPECT_EQ(agent_->WaitForExit(), 0) << agent_->Stdout() << agent_->Stderr();
  for (const std::string& path :
       {agent_->portFile(), agent_->pidFile(), agent_->recordFile(), agent_->lockFile()}) {
    EXPECT_TRUE(WaitForPath(path, false)) << path;
  }
}

class TracedAgentLifecycleTest : public RunningAgentTest {
 protected:
  // SetUp makes this virtual call after the whole fixture has been built, so scratch_ already has
  // its path when the trace path is derived from it.
  std::vector<std::string> AgentArgs() override { return {"--trace", "file:" + TracePath()}; }
  std::string TracePath() const { return scratch_.path() + "/trace.log"; }
};

// The trace file gets a request's lines while the agent runs, and every line up to the last one
// when a logout ends the process at once.
TEST_F(TracedAgentLifecycleTest, TraceLinesReachTheFileWhileRunningAndWhenALogoutEndsIt) {
  Request ping = NewRequest("ping");
  TarvoThinResponse reply;
  ASSERT_TRUE(Exchange(*client_, ping, reply));
  std::string trace;
  for (int i = 0;
       i < 1000 && trace.find("Completed processing Request - ping") == std::string::npos; ++i) {
    // The reply and the trace line travel separately, so the test polls for the line: up to 1000
    // rounds of 10 ms, about ten seconds. The result of the read is ignored since a failed read
    // just means another round.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TarvoReadFile(TracePath(), trace);
  }
  EXPECT_NE(trace.find("Completed processing Request - ping"), std::string::npos) << trace;

  Request logout = NewRequest("logout");
  ASSERT_TRUE(Exchange(*client_, logout, reply));
  EXPECT_EQ(agent_->WaitForExit(), 0) << agent_->Stdout() << agent_->Stderr();
  ASSERT_TRUE(TarvoReadFile(TracePath(), trace));
  const std::size_t terminate = trace.find("Terminate the Tarvo Client Application.\n");
  ASSERT_NE(terminate, std::string::npos) << trace;
  // The search begins at the terminate line, so that nothing traced for the earlier ping can
  // satisfy it. The newline directly after "Request" also tells this line from the "Request -
  // ping" form looked for above.
  const std::size_t completed = trace.find("] Completed processing Request\n", terminate);
  EXPECT_NE(completed, std::string::npos) << trace.substr(terminate);
}

TEST(AgentStopTest, StopSignalRemovesTheFilesAndLogsTheAgentOut) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    ScratchDir scratch;
    Agent agent(scratch);
    std::string error;
    ASSERT_TRUE(agent.Start(error)) << error;
    {
      TarvoClient client(agent.portFile());
      ASSERT_TRUE(client.Open(kWait, error)) << error;
      TarvoThinResponse reply;
      ASSERT_TRUE(Exchange(client, MakeRequest(scratch.Make("requests"), "ping"), reply));
    }
    EXPECT_EQ(agent.Stop(signalNumber), 0) << agent.Stdout() << agent.Stderr();
    for (const std::string& path :
         {agent.portFile(), agent.pidFile(), agent.recordFile(), agent.lockFile()}) {
      EXPECT_FALSE(WaitForPath(path, true, std::chrono::seconds(0))) << path;
    }
    EXPECT_NE(agent.Stdout().find("forced logout done"), std::string::npos) << agent.Stdout();
    // The forced logout's command document, copied to the dump directory, names the integration
    // of the last request.
    std::string copy;
    ASSERT_TRUE(ContainsFile(agent.dumpDir(), "forceLogoutRequest.xml", &copy));
    std::string content;
    ASSERT_TRUE(TarvoReadFile(copy, content));
    EXPECT_NE(content.find("cse = \"e2e\" cname = \"logout\""), std::string::npos) << content;
  }
}

TEST(AgentStartTest, HelpListsEveryFlag) {
  ProgramResult result = RunProgram(TARVO_AGENT_PATH, {"--help"});
  EXPECT_EQ(result.exitCode, 0);
  for (const char* flag : {"--port-file-dir", "--port-range", "--temp-dir", "--trace",
                           "--prelogin-answer", "--ruv-secondary", "--do-service-port-file"}) {
    EXPECT_NE(result.out.find(flag), std::string::npos) << flag;
  }
}

TEST(AgentStartTest, BadFlagsGiveOneLineAndExitTwo) {
  // The cases cover an unknown flag, a range that runs backwards or is no number, a flag with its
  // value missing or empty, a value outside the accepted ones, a stray word, and a value given to
  // a switch that takes none.
  const std::vector<std::vector<std::string>> cases = {
      {"--nope"},         {"--port-range", "5000-2000"}, {"--port-range", "abc"},
      {"--port-range"},   {"--trace", "loud"},           {"--port-file-dir="},
      {"stray-argument"}, {"--ruv-secondary=yes"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    ProgramResult result = RunProgram(TARVO_AGENT_PATH, args);
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    // Searching backwards from position 0 can match only at the very start, so the result is 0
    // when the message opens with the program's name and npos otherwise.
    EXPECT_EQ(result.err.rfind("tarvo-agent: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

// A fresh machine: nothing but a home directory. The agent makes its private directories and
// tarvo-connect finds it there.
TEST(AgentStartTest, DefaultsWorkOnAFreshHome) {
  ScratchDir scratch;
  const std::string home = scratch.Make("home");
  // The same environment goes to the agent and, further down, to tarvo-connect. Neither is given a
  // directory flag, so the two have to arrive at the same port-file directory by their default
  // rules.
  const std::vector<std::string> env{"HOME=" + home, "XDG_RUNTIME_DIR"};
  // The last argument only tells the helper where to expect the port file; it adds no directory
  // flag to the agent's command line, which would defeat the test.
  Agent agent(scratch, {}, env, home + "/.tarvo/run");
  std::string error;
  ASSERT_TRUE(agent.Start(error)) << error;
  for (const char* dir : {"/.tarvo/run", "/.tarvo/tmp"}) {
    struct stat st {};
    // With lstat a symbolic link in place of the directory would be judged by its own mode and not
    // by its target's, so it could not pass as a private directory.
    ASSERT_EQ(lstat((home + dir).c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_NE(agent.Stdout().find(home + "/.tarvo/run"), std::string::npos) << agent.Stdout();
  ProgramResult ping = RunProgram(TARVO_CONNECT_PATH, {"ping"}, env);
  EXPECT_EQ(ping.exitCode, 0) << ping.out << ping.err;
  EXPECT_NE(ping.out.find("result=\"success\""), std::string::npos) << ping.out;
  EXPECT_EQ(agent.Stop(SIGTERM), 0) << agent.Stdout() << agent.Stderr();
}

TEST(AgentStartTest, UnusableDefaultPortFileDirectoryIsRefused) {
  // The faults of any private directory, and a plain file where the directory should be.
  std::vector<DirectoryFault> cases = OwnDirectoryFaults();
  cases.push_back({"a file",
                   [](const std::string& run, const std::string&) { std::ofstream(run) << "x"; },
                   "not a directory", false});
  for (const DirectoryFault& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && geteuid() != 0) continue;
    ScratchDir scratch;
    const std::string home = scratch.Make("home");
    mkdir((home + "/.tarvo").c_str(), 0700);
    c.prepare(home + "/.tarvo/run", scratch.path());
    ProgramResult result = RunProgram(TARVO_AGENT_PATH, {"--port-range", TestPortRange()},
                                      {"HOME=" + home, "XDG_RUNTIME_DIR"});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  }
}

TEST(AgentStartTest, ExplicitPortFileDirectoryThatCannotBeMadeIsRefused) {
  ScratchDir scratch;
  // A plain file as the parent makes creating "sub" fail for every user. Taking away write
  // permission instead would not stop root. The temporary directory is a good one, so the refusal
  // can only concern the port-file directory.
  const std::string file = scratch.path() + "/plain-file";
  std::ofstream(file) << "x";
  ProgramResult result =
      RunProgram(TARVO_AGENT_PATH, {"--port-file-dir", file + "/sub", "--temp-dir",
                                    scratch.Make("tmp"), "--port-range", TestPortRange()});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("port-file directory"), std::string::npos) << result.err;
}

TEST(AgentStartTest, NoFreePortInTheRangeIsReportedAndLeavesNoFiles) {
  // The one port of the range is one the system gave this test, never one that another test
  // (or another run of the suite) may hold already.
  int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still zero, which makes the system choose a free one; getsockname
  // then reads back which one it was.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), length), 0)
      << std::strerror(errno);
  ASSERT_EQ(listen(blocker, 1), 0);
  ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  ScratchDir scratch;
  // A range of one port has equal ends: for port 40123 the text is "40123-40123", and the error
  // message must repeat it in that form.
  const std::string range = std::to_string(port) + "-" + std::to_string(port);
  Agent agent(scratch, {"--port-range", range});
  std::string error;
  EXPECT_FALSE(agent.Start(error));
  EXPECT_EQ(agent.WaitForExit(), 1);
  EXPECT_NE(agent.Stderr().find("no free port in " + range), std::string::npos) << agent.Stderr();
  EXPECT_FALSE(WaitForPath(agent.portFile(), true, std::chrono::seconds(0)));
  EXPECT_FALSE(WaitForPath(agent.pidFile(), true, std::chrono::seconds(0)));
  // The blocking socket is closed only here, after the agent has ended, so the port cannot become
  // free while the agent is trying it.
  close(blocker);
}

TEST(AgentStartTest, TheProcessIdFileIsThereAsSoonAsThePortFile) {
  ScratchDir scratch;
  Agent agent(scratch);
  // Launch and a tight poll take the place of Start, so that the process id file is looked for
  // within a fraction of a millisecond of the port file's appearance. A later look could miss a
  // wrong order of writing.
  ASSERT_TRUE(agent.Launch());
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (access(agent.portFile().c_str(), F_OK) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(access(agent.portFile().c_str(), F_OK), 0) << agent.Stdout() << agent.Stderr();
  EXPECT_EQ(access(agent.pidFile().c_str(), F_OK), 0) << "the port file came first";
  EXPECT_EQ(agent.Stop(SIGTERM), 0) << agent.Stdout() << agent.Stderr();
}

TEST(AgentStartTest, APortFileThatCannotBeWrittenIsToldApartFromAFullRange) {
  ScratchDir scratch;
  Agent agent(scratch);
  // A directory where the port file goes: the listener has its port but cannot name it.
  ASSERT_EQ(mkdir(agent.portFile().c_str(), 0700), 0);
  // The entry inside keeps the directory from being empty, so rmdir cannot clear it out of the
  // agent's way.
  ASSERT_EQ(mkdir((agent.portFile() + "/keep").c_str(), 0700), 0);
  ASSERT_TRUE(agent.Launch());
  EXPECT_EQ(agent.WaitForExit(), 1);
  EXPECT_NE(agent.Stderr().find("no port file could be written in " + agent.portFileDir()),
            std::string::npos)
      << agent.Stderr();
  // The range did have a free port, so blaming it would send the user after the wrong cause.
  EXPECT_EQ(agent.Stderr().find("no free port"), std::string::npos) << agent.Stderr();
  EXPECT_FALSE(WaitForPath(agent.pidFile(), true, std::chrono::seconds(0)));
}

TEST_F(AgentLifecycleTest, ASecondAgentOnTheSameDirectoryIsRefused) {
  // The second agent shares both directories with the running one but gets a port range of the
  // usual kind, so the refusal has to come from the directory being in use.
  ProgramResult result =
      RunProgram(TARVO_AGENT_PATH, {"--port-file-dir", agent_->portFileDir(), "--temp-dir",
                                    agent_->tempDir(), "--port-range", TestPortRange()});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("another tarvo-agent"), std::string::npos) << result.err;
  EXPECT_EQ(Ask("ping")["result"], "success");  // the first one still serves, files intact
}

// As root only: a client of another user is dropped without a reply; the agent goes on.
TEST_F(AgentLifecycleTest, AClientOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  client_->Close();  // the listener serves one client at a time
  std::string portText;
  ASSERT_TRUE(TarvoReadFile(agent_->portFile(), portText));
  const int agentPort = std::stoi(portText);
  Request request = NewRequest("ping");
  // A message on the wire is a length of four bytes, highest byte first, and then the text. A
  // request of 300 bytes (0x12C) starts with 00 00 01 2C. The frame is completed before the fork
  // so that the child has no memory to allocate.
  std::string frame(4, '\0');
  const std::uint32_t size = static_cast<std::uint32_t>(request.thin.size());
  frame[0] = static_cast<char>(size >> 24);
  frame[1] = static_cast<char>(size >> 16);
  frame[2] = static_cast<char>(size >> 8);
  frame[3] = static_cast<char>(size);
  frame += request.thin;

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // only system calls from here on
    // The group has to change first: once setuid has given up root, setgid would no longer be
    // permitted.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(agentPort));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(11);
    // The agent may have closed the connection already. MSG_NOSIGNAL then makes send fail quietly,
    // where SIGPIPE would kill the child and spoil its exit code; the poll below decides the
    // outcome either way.
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) _exit(12);  // neither closed nor answered
    char byte = 0;
    // Zero from recv is an orderly close and -1 a reset, and both count as a refusal; a single
    // byte received means that the agent answered.
    _exit(recv(fd, &byte, 1, 0) <= 0 ? 0 : 13);  // 0: closed without a reply
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 connect, 12 no close, 13 answered";
  // The request must not have been carried out either, so its directory has no response document.
  EXPECT_FALSE(WaitForPath(request.dir + "/Response.xml", true, std::chrono::seconds(0)));

  std::string error;
  // The fixture's own client, closed above to make room, connects again to show that the refusal
  // did not stop the listener.
  ASSERT_TRUE(client_->Open(kWait, error)) << error;
  EXPECT_EQ(Ask("ping")["result"], "success");
}

}  // namespace
}  // namespace e2e
