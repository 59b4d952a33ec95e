// One port-file directory serves one agent. Its claim decides, whatever the timing of the agents
// and whatever program file they run from; the agent that loses ends with 1, naming the directory,
// and leaves the files of the one that won as they are.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TarvoThinMessages.h"
#include "e2e_support.h"
#include "support/wait.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The agent's files in its port-file directory, each with its inode and content.
std::map<std::string, std::string> FilesOf(const Agent& agent) {
  std::map<std::string, std::string> files;
  for (const std::string& path :
       {agent.portFile(), agent.pidFile(), agent.recordFile(), agent.lockFile()}) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    std::string content;
    TarvoReadFile(path, content);
    files[path] = std::to_string(info.st_ino) + ":" + content;
  }
  return files;
}

bool Serves(const Agent& agent) {
  TarvoClient client(agent.portFile());
  std::string error;
  if (!client.Open(kWait, error)) return false;
  ScratchDir requests;
  TarvoThinResponse reply;
  return Exchange(client, MakeRequest(requests.path(), "ping"), reply) &&
         ReplyDocument(reply)["result"] == "success";
}

// Checks that loser ended with 1, naming the directory, and that winner still serves with its
// files; then stops the winner, which takes all of them with it.
void ExpectOnlyTheWinnerRuns(Agent& winner, Agent& loser) {
  EXPECT_EQ(loser.WaitForExit(), 1) << loser.Stdout() << loser.Stderr();
  // The winner's process id is named once it has written it into its lock file.
  EXPECT_EQ(loser.Stderr().rfind("tarvo-agent: another tarvo-agent ", 0), 0u) << loser.Stderr();
  EXPECT_NE(loser.Stderr().find("serves " + winner.portFileDir() + ";"), std::string::npos)
      << loser.Stderr();
  std::string error;
  ASSERT_TRUE(winner.WaitUntilListening(error)) << error;
  const auto files = FilesOf(winner);
  std::string pid;
  ASSERT_TRUE(TarvoReadFile(winner.pidFile(), pid));
  EXPECT_EQ(pid, std::to_string(winner.pid()) + "\n");
  EXPECT_EQ(files.size(), 4u) << "port, process-id, record and lock file";
  EXPECT_TRUE(Serves(winner));
  EXPECT_EQ(FilesOf(winner), files);

  EXPECT_EQ(winner.Stop(SIGTERM), 0) << winner.Stdout() << winner.Stderr();
  EXPECT_TRUE(FilesOf(winner).empty());
}

// Released at the same moment, two agents race for the directory: exactly one runs.
TEST(AgentDirectoryClaimTest, OfTwoAgentsReleasedTogetherExactlyOneRuns) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir scratch;
    Agent first(scratch);
    Agent second(scratch);
    ProcessGate gate;
    ASSERT_TRUE(first.Launch(&gate));
    ASSERT_TRUE(second.Launch(&gate));

    gate.Open();

    ASSERT_TRUE(test_support::WaitUntil([&] { return first.HasExited() || second.HasExited(); }))
        << "both run";
    if (first.HasExited()) {
      ExpectOnlyTheWinnerRuns(second, first);
    } else {
      ExpectOnlyTheWinnerRuns(first, second);
    }
  }
}

// Neither another copy of the program nor the program file replaced under a running agent (as a
// package upgrade does it: the running agent's program then reads "... (deleted)") makes the
// directory free.
TEST(AgentDirectoryClaimTest, NoOtherProgramFileTakesOverARunningAgentsDirectory) {
  struct Case {
    const char* name;
    bool replaceTheFirstsProgram;  // else the second runs from a copy
  };
  for (const Case& c :
       {Case{"a copy of the program", false}, Case{"the program file replaced", true}}) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string program = scratch.path() + "/tarvo-agent";
    fs::copy_file(TARVO_AGENT_PATH, program);
    Agent first(scratch);
    Agent second(scratch);
    if (c.replaceTheFirstsProgram) first.UseProgram(program);
    std::string error;
    ASSERT_TRUE(first.Start(error)) << error;
    if (c.replaceTheFirstsProgram) {
      const std::string upgrade = program + ".new";
      fs::copy_file(TARVO_AGENT_PATH, upgrade);
      ASSERT_EQ(unlink(program.c_str()), 0);
      ASSERT_EQ(rename(upgrade.c_str(), program.c_str()), 0);
    }
    second.UseProgram(program);
    ASSERT_TRUE(second.Launch());

    ExpectOnlyTheWinnerRuns(first, second);
    EXPECT_NE(second.Stderr().find("(process " + std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.Stderr();
  }
}

// A secondary listener holds its directory as an agent does: an agent started there is refused,
// and the secondary goes on to serve its request, then takes its files and the connector's
// process-id file with it.
TEST(AgentDirectoryClaimTest, AnAgentCannotTakeOverTheDirectoryOfASecondaryListener) {
  ScratchDir scratch;
  Agent agent(scratch);
  std::string error;
  ASSERT_TRUE(agent.Start(error)) << error;
  const std::string secondaryDir = scratch.Make("secondary");
  const std::string requests = scratch.Make("requests");
  // What the connector's separate process writes beside the port file it waits for.
  std::ofstream(secondaryDir + "/vutengine.processid") << "4242\n";
  TarvoClient client(agent.portFile());
  ASSERT_TRUE(client.Open(kWait, error)) << error;
  const Request selection = MakeRequest(requests, "ping");
  ASSERT_TRUE(
      client.Send(TarvoMakeLaunchRequest(secondaryDir, selection.dir, kTarvoCommandFile), error));
  TarvoThinResponse launch;
  ASSERT_TRUE(client.WaitForAny(kWait, launch, error)) << error;
  ASSERT_EQ(launch.result, "success") << launch.text;
  const std::string secondaryPortFile = secondaryDir + "/vutengine.port";
  ASSERT_TRUE(WaitForPath(secondaryPortFile));

  const ProgramResult intruder =
      RunProgram(TARVO_AGENT_PATH, {"--port-file-dir", secondaryDir, "--temp-dir", agent.tempDir(),
                                    "--port-range", TestPortRange()});

  EXPECT_EQ(intruder.exitCode, 1) << intruder.out << intruder.err;
  EXPECT_NE(intruder.err.find("another tarvo-agent (process " + std::to_string(agent.pid()) +
                              ") serves " + secondaryDir),
            std::string::npos)
      << intruder.err;
  TarvoClient secondary(secondaryPortFile);
  ASSERT_TRUE(secondary.Open(kWait, error)) << error;
  TarvoThinResponse reply;
  ASSERT_TRUE(Exchange(secondary, MakeRequest(requests, "ping"), reply));
  EXPECT_EQ(ReplyDocument(reply)["result"], "success");
  for (const char* name : {"/vutengine.port", "/vutengine.processid", "/vutengine.lock"}) {
    EXPECT_TRUE(WaitForPath(secondaryDir + name, false)) << name;
  }
  EXPECT_EQ(agent.Stop(SIGTERM), 0) << agent.Stdout() << agent.Stderr();
}

// A port file that took the place of the agent's own while it ran is not the agent's to remove.
TEST(AgentDirectoryClaimTest, AStoppingAgentRemovesOnlyThePortFileItWrote) {
  ScratchDir scratch;
  Agent agent(scratch);
  std::string error;
  ASSERT_TRUE(agent.Start(error)) << error;
  // Both the listener and the host have taken note of the port file when they say so.
  ASSERT_TRUE(test_support::WaitUntil([&] {
    const std::string out = agent.Stdout();
    return out.find("] Created Server Socket and Listening") != std::string::npos &&
           out.find("tarvo-agent: listening on ") != std::string::npos;
  }));
  const std::string other = scratch.path() + "/other";
  std::ofstream(other) << "4242\n";
  ASSERT_EQ(rename(other.c_str(), agent.portFile().c_str()), 0);

  EXPECT_EQ(agent.Stop(SIGTERM), 0) << agent.Stdout() << agent.Stderr();

  std::string content;
  EXPECT_TRUE(TarvoReadFile(agent.portFile(), content));
  EXPECT_EQ(content, "4242\n");
  EXPECT_FALSE(WaitForPath(agent.pidFile(), true, std::chrono::seconds(0)));
  EXPECT_FALSE(WaitForPath(agent.lockFile(), true, std::chrono::seconds(0)));
}

}  // namespace
}  // namespace e2e
