// What an agent leaves behind when it ends: nothing after a stop signal (its working directory
// goes too), and after a hard kill only what the next agent in the same port-file directory
// clears at its start: the dead agent's shared-memory areas and the port files of its secondary
// listeners, never what another live process still uses.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TarvoClient.h"
#include "TarvoRequestFiles.h"
#include "TarvoThinMessages.h"
#include "hostile_fixture.h"
#include "support/wait.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string ReadText(const std::string& path) {
  std::string text;
  TarvoReadFile(path, text);
  return text;
}

// The shared-memory areas an agent made, as files under /dev/shm, from its trace.
std::vector<std::string> SharedMemoryOf(const std::string& tracePath) {
  std::vector<std::string> files;
  const std::string trace = ReadText(tracePath);
  const std::regex created(" Created shared memory with key : (\\S+)");
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), created);
       it != std::sregex_iterator(); ++it) {
    files.push_back("/dev/shm/" + (*it)[1].str());
  }
  return files;
}

// How an agent is asked to end: by a connector's logout (which ends the process without running
// destructors) or by a signal. A signal that does not stop the agent is ignored: the agent goes on
// serving on the same connection, and SIGTERM ends it afterwards.
struct EndCase {
  const char* name;
  int signalNumber;  // 0: a connector's logout
  bool stops;
};
constexpr EndCase kEnds[] = {
    {"logout", 0, true},         {"SIGTERM", SIGTERM, true},  {"SIGINT", SIGINT, true},
    {"SIGHUP", SIGHUP, true},    {"SIGQUIT", SIGQUIT, true},  {"SIGUSR1", SIGUSR1, false},
    {"SIGUSR2", SIGUSR2, false}, {"SIGALRM", SIGALRM, false},
};

TEST(AgentResidueTest, CleanEndLeavesNothingBehind) {
  for (const EndCase& end : kEnds) {
    SCOPED_TRACE(end.name);
    e2e::ScratchDir scratch;
    const std::string trace = scratch.path() + "/agent.trace";
    e2e::Agent agent(scratch, {"--trace", "file:" + trace});
    std::string error;
    ASSERT_TRUE(agent.Start(error)) << error;
    TarvoClient client(agent.portFile());
    ASSERT_TRUE(client.Open(kWait, error)) << error;
    const std::string workingDir =
        agent.tempDir() + "/TARVOREQUEST/TARVOREQUEST_" + std::to_string(client.Port());
    const std::string requests = scratch.Make("requests");
    TarvoThinResponse reply;
    ASSERT_TRUE(e2e::Exchange(client, e2e::MakeRequest(requests, "ping"), reply));
    ASSERT_TRUE(Exists(workingDir));
    // The trace file takes its lines in batches, a little after they are traced.
    std::vector<std::string> areas;
    ASSERT_TRUE(test_support::WaitUntil([&] {
      areas = SharedMemoryOf(trace);
      return areas.size() >= 2;
    })) << areas.size()
        << " shared-memory areas traced";
    ASSERT_EQ(areas.size(), 2u);
    for (const std::string& area : areas) ASSERT_TRUE(Exists(area)) << area;

    if (end.signalNumber == 0) {
      ASSERT_TRUE(client.Send(e2e::MakeRequest(requests, "logout").thin, error)) << error;
      EXPECT_EQ(agent.WaitForExit(), 0) << agent.Stderr();
    } else if (end.stops) {
      client.Close();
      EXPECT_EQ(agent.Stop(end.signalNumber), 0) << agent.Stderr();
      EXPECT_NE(agent.Stdout().find(std::string("stopping (") + end.name + ")"), std::string::npos)
          << agent.Stdout();
    } else {
      ASSERT_EQ(::kill(agent.pid(), end.signalNumber), 0);
      EXPECT_TRUE(e2e::Exchange(client, e2e::MakeRequest(requests, "ping"), reply))
          << agent.Stderr();
      client.Close();
      EXPECT_EQ(agent.Stop(SIGTERM), 0) << agent.Stderr();
    }

    EXPECT_FALSE(Exists(workingDir));
    for (const std::string& area : areas) EXPECT_FALSE(Exists(area)) << area;
    EXPECT_TRUE(fs::is_empty(agent.portFileDir())) << agent.portFileDir();
  }
}

// The copy of a launch reply left beside the port file describes a listener of this agent: it goes
// when the agent stops, with a secondary listener still waiting for its request.
TEST(AgentResidueTest, LaunchReplyCopyGoesWithTheAgent) {
  e2e::ScratchDir scratch;
  e2e::Agent agent(scratch);
  std::string error;
  ASSERT_TRUE(agent.Start(error)) << error;
  TarvoClient client(agent.portFile());
  ASSERT_TRUE(client.Open(kWait, error)) << error;
  const std::string secondaryDir = scratch.Make("secondary");
  e2e::Request selection = e2e::MakeRequest(scratch.Make("requests"), "ping");
  ASSERT_TRUE(
      client.Send(TarvoMakeLaunchRequest(secondaryDir, selection.dir, kTarvoCommandFile), error));
  TarvoThinResponse launch;
  ASSERT_TRUE(client.WaitForAny(kWait, launch, error)) << error;
  ASSERT_EQ(launch.result, "success") << launch.text;
  ASSERT_TRUE(Exists(agent.portFileDir() + "/ThinResponse.xml"));

  client.Close();
  EXPECT_EQ(agent.Stop(SIGTERM), 0) << agent.Stderr();
  EXPECT_TRUE(fs::is_empty(agent.portFileDir())) << agent.portFileDir();
  EXPECT_TRUE(fs::is_empty(secondaryDir)) << secondaryDir;
}

// One agent is killed hard while it has a secondary listener; the next one in the same port-file
// directory clears what it left, except what a live process still uses.
TEST(AgentResidueTest, NextAgentClearsWhatAKilledOneLeftButNothingInUse) {
  e2e::ScratchDir scratch;
  const std::string requests = scratch.Make("requests");
  const std::string trace = scratch.path() + "/agent.trace";
  auto first =
      std::make_unique<e2e::Agent>(scratch, std::vector<std::string>{"--trace", "file:" + trace});
  std::string error;
  ASSERT_TRUE(first->Start(error)) << error;
  // Two secondary listeners, each waiting for its one request.
  const std::string staleDir = scratch.Make("secondary-stale");
  const std::string reusedDir = scratch.Make("secondary-reused");
  {
    TarvoClient client(first->portFile());
    ASSERT_TRUE(client.Open(kWait, error)) << error;
    for (const std::string& dir : {staleDir, reusedDir}) {
      e2e::Request selection = e2e::MakeRequest(requests, "ping");
      ASSERT_TRUE(
          client.Send(TarvoMakeLaunchRequest(dir, selection.dir, kTarvoCommandFile), error));
      TarvoThinResponse launch;
      ASSERT_TRUE(client.WaitForAny(kWait, launch, error)) << error;
      ASSERT_EQ(launch.result, "success") << launch.text;
      ASSERT_TRUE(e2e::WaitForPath(dir + "/vutengine.port"));
    }
  }
  ASSERT_TRUE(e2e::WaitForPath(first->portFileDir() + "/vutengine.processid"));
  const std::vector<std::string> areas = SharedMemoryOf(trace);
  ASSERT_EQ(areas.size(), 6u);  // two per listener

  ::kill(first->pid(), SIGKILL);
  first->WaitForExit();
  for (const std::string& area : areas) ASSERT_TRUE(Exists(area)) << area;
  ASSERT_TRUE(Exists(staleDir + "/vutengine.port"));

  // A live process maps one of the dead agent's areas; a live listener now serves the port file
  // in the other directory (the very file, rewritten in place).
  const std::string inUse = areas.back();
  const int fd = ::open(inUse.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  HeldPort listener(0);
  ASSERT_GT(listener.port(), 0);
  {
    const int portFd = ::open((reusedDir + "/vutengine.port").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(portFd, 0);
    const std::string text = std::to_string(listener.port()) + "\n";
    ASSERT_EQ(::write(portFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(portFd);
  }

  e2e::Agent second(scratch, {"--trace", "file:" + scratch.path() + "/second.trace"});
  ASSERT_TRUE(second.Start(error)) << error;
  // The dead agent's files were there already: wait for the new agent's own.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (ReadText(second.pidFile()) != std::to_string(second.pid()) + "\n" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ReadText(second.pidFile()), std::to_string(second.pid()) + "\n") << second.Stderr();

  for (const std::string& area : areas) {
    EXPECT_EQ(Exists(area), area == inUse) << area;
  }
  EXPECT_FALSE(Exists(staleDir + "/vutengine.port"));
  EXPECT_EQ(ReadText(reusedDir + "/vutengine.port"), std::to_string(listener.port()) + "\n");
  EXPECT_NE(second.Stdout().find("cleared port file " + staleDir + "/vutengine.port"),
            std::string::npos)
      << second.Stdout();
  EXPECT_EQ(second.Stop(SIGTERM), 0) << second.Stderr();
  for (const char* name : {"vutengine.port", "vutengine.processid", "vutengine.resources"}) {
    EXPECT_FALSE(Exists(second.portFileDir() + "/" + name)) << name;
  }

  ::munmap(mapped, 4096);
  ::shm_unlink(inUse.substr(std::string("/dev/shm").size()).c_str());
}

// A record in the port-file directory is a claim, not a proof: one that names the user's own
// files and another program's area (as a forged or damaged record may) makes the next agent
// remove none of them.
TEST(AgentResidueTest, ForgedRecordMakesTheNextAgentRemoveNothingOfTheUsers) {
  e2e::ScratchDir scratch;
  e2e::Agent agent(scratch);
  const std::string notes = scratch.Make("notes") + "/todo.txt";
  const std::string plain = scratch.Make("plain") + "/vutengine.port";
  { std::ofstream(notes) << "call the plumber\n"; }
  { std::ofstream(plain) << "not a port\n"; }
  const std::string area = "/tarvo-residue-test-" + std::to_string(::getpid());
  const int fd = ::shm_open(area.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const auto stamp = [](const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  };
  {
    std::ofstream record(agent.recordFile());
    record << "pid 99999999\n"
           << "shm " << area << "\n"
           << "port-file " << stamp(notes) << " " << notes << "\n"
           << "port-file " << stamp(plain) << " " << plain << "\n";
  }

  std::string error;
  ASSERT_TRUE(agent.Start(error)) << error;
  EXPECT_EQ(agent.Stop(SIGTERM), 0) << agent.Stderr();

  EXPECT_EQ(ReadText(notes), "call the plumber\n");
  EXPECT_EQ(ReadText(plain), "not a port\n");
  EXPECT_TRUE(Exists("/dev/shm" + area));
  EXPECT_EQ(agent.Stdout().find("cleared"), std::string::npos) << agent.Stdout();
  ::shm_unlink(area.c_str());
}

}  // namespace
}  // namespace hostile
