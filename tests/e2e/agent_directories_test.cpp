// The agent's own directories, however they are named (flag, environment, default), are held to
// one rule: made 0700 when missing, refused with exit 1 and the reason when they are a symbolic
// link, another user's or the group or others may write to them; used as they are when others may
// only read them.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "directory_faults.h"
#include "e2e_support.h"

namespace e2e {
namespace {

struct Source {
  const char* name;
  const char* what;  // how the agent names the directory in its error
  // The flags and environment that name dir; the other directory is a private one.
  std::function<void(const std::string& dir, const std::string& scratch,
                     std::vector<std::string>& args, std::vector<std::string>& env)>
      name_it;
};

const Source kSources[] = {
    {"--port-file-dir", "port-file directory",
     [](const std::string& dir, const std::string& scratch, std::vector<std::string>& args,
        std::vector<std::string>&) {
       args = {"--port-file-dir", dir, "--temp-dir", scratch + "/tmp"};
     }},
    {"--temp-dir", "temporary directory",
     [](const std::string& dir, const std::string& scratch, std::vector<std::string>& args,
        std::vector<std::string>&) {
       args = {"--temp-dir", dir, "--port-file-dir", scratch + "/run"};
     }},
    {"QorTemp", "temporary directory",
     [](const std::string& dir, const std::string& scratch, std::vector<std::string>& args,
        std::vector<std::string>& env) {
       args = {"--port-file-dir", scratch + "/run"};
       env = {"QorTemp=" + dir};
     }},
};

TEST(AgentDirectoriesTest, NamedDirectoriesGetTheChecksOfTheDefaults) {
  for (const Source& source : kSources) {
    for (const DirectoryFault& fault : OwnDirectoryFaults()) {
      SCOPED_TRACE(std::string(source.name) + ", " + fault.name);
      if (fault.rootOnly && geteuid() != 0) continue;
      ScratchDir scratch;
      scratch.Make("run");
      scratch.Make("tmp");
      const std::string dir = scratch.path() + "/named";
      fault.prepare(dir, scratch.path());
      std::vector<std::string> args;
      std::vector<std::string> env;
      source.name_it(dir, scratch.path(), args, env);
      args.insert(args.end(), {"--port-range", TestPortRange()});

      const ProgramResult result = RunProgram(TARVO_AGENT_PATH, args, env);

      EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
      EXPECT_NE(result.err.find(std::string(source.what) + ": refusing " + dir), std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find(fault.reason), std::string::npos) << result.err;
      EXPECT_EQ(access((scratch.path() + "/run/vutengine.port").c_str(), F_OK), -1);
      EXPECT_EQ(access((scratch.path() + "/elsewhere/vutengine.port").c_str(), F_OK), -1);
    }
  }
}

// A directory named in any of these ways is used: made 0700 when it is missing, kept as it is when
// it exists and others may only read it (made with mkdir under the usual umask).
TEST(AgentDirectoriesTest, NamedDirectoriesAreUsedAndMadeWhenMissing) {
  struct Existing {
    const char* name;
    int mode;  // -1: missing
  };
  const Existing existing[] = {{"missing", -1}, {"0700", 0700}, {"0750", 0750}, {"0755", 0755}};
  for (const Source& source : kSources) {
    for (const Existing& e : existing) {
      SCOPED_TRACE(std::string(source.name) + ", " + e.name);
      ScratchDir scratch;
      scratch.Make("run");
      scratch.Make("tmp");
      const std::string dir = scratch.path() + "/named";
      if (e.mode >= 0) {
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chmod(dir.c_str(), static_cast<mode_t>(e.mode)), 0);
      }
      std::vector<std::string> args;
      std::vector<std::string> env;
      source.name_it(dir, scratch.path(), args, env);
      // Named as a default directory would be, so that the agent is given no other directory flags.
      const bool namesPortFileDir = std::string(source.name) == "--port-file-dir";
      Agent agent(scratch, args, env, namesPortFileDir ? dir : scratch.path() + "/run");
      std::string error;
      ASSERT_TRUE(agent.Start(error)) << error;
      struct stat st {};
      ASSERT_EQ(lstat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, e.mode >= 0 ? static_cast<mode_t>(e.mode) : 0700u);
      EXPECT_NE(agent.Stdout().find(std::string(source.what) + " " + dir), std::string::npos)
          << agent.Stdout();
      EXPECT_EQ(agent.Stop(SIGTERM), 0) << agent.Stderr();
    }
  }
}

}  // namespace
}  // namespace e2e
