// Support for the end-to-end tests: a private scratch directory per test, the real tarvo-agent
// as a child process (its own port-file directory, temporary directory and port range), programs
// run to completion. Owned by the test that makes them.
// Thread-safety: one test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "TarvoClient.h"
#include "TarvoRequestFiles.h"

namespace e2e {

constexpr auto kWait = std::chrono::seconds(30);  // generous: sanitizer builds are slow

// A fresh directory (0700) removed with its content at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // A new sub-directory (0700).
  std::string Make(const std::string& name) const;

 private:
  std::string path_;
};

// "MIN-MAX": twenty ports of the test's own, derived from its name, below the ephemeral range.
std::string TestPortRange();

// The result of a program run to its end.
struct ProgramResult {
  int exitCode = -1;  // -1: did not end in time (killed), or ended by a signal
  std::string out;
  std::string err;
};

// Runs program with args; env entries "NAME=VALUE" are set, "NAME" alone is removed.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {},
                         std::chrono::seconds timeout = kWait);

// A gate for child processes: those launched behind it wait (each in a shell reading the gate's
// pipe) until Open, so that they start at the same moment, however long each took to be spawned.
class ProcessGate {
 public:
  ProcessGate();
  ~ProcessGate();  // opens the gate, so no child waits for ever
  ProcessGate(const ProcessGate&) = delete;
  ProcessGate& operator=(const ProcessGate&) = delete;
  // The end that children read (their standard input).
  int readFd() const { return fds_[0]; }
  // Lets every child behind the gate go on at once.
  void Open();

 private:
  int fds_[2] = {-1, -1};
};

// The tarvo-agent child process.
class Agent {
 public:
  // Directories under scratch: run/ (port files), tmp/ (QorTemp), dump/ (TARVO_DUMP_DIR), given
  // as flags. With defaultPortFileDir set, no directory flag is given: the agent picks its
  // defaults (the environment says where) and the port file is expected in that directory.
  explicit Agent(const ScratchDir& scratch, std::vector<std::string> extraArgs = {},
                 std::vector<std::string> env = {}, const std::string& defaultPortFileDir = "");
  ~Agent();  // kills a child that still runs, then clears what it left (ClearAfterKill)
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Starts the agent and waits for its port file. False (with its output) when it ends first.
  bool Start(std::string& error);
  // Starts the agent and returns at once (false when it cannot be started). Behind a gate, the
  // agent's program starts only when the gate opens.
  bool Launch(const ProcessGate* gate = nullptr);
  // After Launch: waits for the process-id and port files. False (with its output) when it ends
  // first or writes no port file in time.
  bool WaitUntilListening(std::string& error);
  // Whether the process has ended (never waits).
  bool HasExited();
  // The program to run instead of the built tarvo-agent (a copy of it, say); before Launch.
  void UseProgram(const std::string& program) { program_ = program; }
  // One more environment entry ("NAME=VALUE", or "NAME" to remove it); before Launch.
  void AddEnv(const std::string& entry) { env_.push_back(entry); }
  // Waits for the child to end; the exit code, or -1 for a signal or no end in time.
  int WaitForExit(std::chrono::seconds timeout = kWait);
  // Sends the signal and waits for the end.
  int Stop(int signalNumber);

  pid_t pid() const { return pid_; }
  const std::string& portFileDir() const { return portFileDir_; }
  const std::string& tempDir() const { return tempDir_; }
  const std::string& dumpDir() const { return dumpDir_; }
  std::string portFile() const { return portFileDir_ + "/vutengine.port"; }
  std::string pidFile() const { return portFileDir_ + "/vutengine.processid"; }
  std::string recordFile() const { return portFileDir_ + "/vutengine.resources"; }
  std::string lockFile() const { return portFileDir_ + "/vutengine.lock"; }
  std::string Stdout() const;
  std::string Stderr() const;
  // The files that receive the agent's standard output and standard error (made at Launch).
  const std::string& stdoutPath() const { return outPath_; }
  const std::string& stderrPath() const { return errPath_; }

 private:
  // A killed agent leaves its shared-memory areas and files: an agent started in the same
  // directories clears them, as the user's next start would, and is stopped again.
  void ClearAfterKill();

  std::string portFileDir_;
  std::string tempDir_;
  std::string dumpDir_;
  std::string outPath_;
  std::string errPath_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::string program_ = TARVO_AGENT_PATH;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
};

// One request: its directory, command document and thin request.
struct Request {
  std::string dir;
  std::string thin;
};
// Writes <command cname=... cse="e2e" .../> into a new request directory under base.
Request MakeRequest(const std::string& base, const std::string& cname,
                    const TarvoCommandAttributes& attributes = {});

// The root attributes of the document the reply names; empty when there is none.
std::map<std::string, std::string> ReplyDocument(const TarvoThinResponse& reply);
std::map<std::string, std::string> DocumentAt(const std::string& path);

// Sends one request on an open client and waits for its reply (matched by its directory).
bool Exchange(TarvoClient& client, const Request& request, TarvoThinResponse& reply);

// Waits (bounded) until the path exists (or, with exists false, until it is gone).
bool WaitForPath(const std::string& path, bool exists = true, std::chrono::seconds timeout = kWait);

}  // namespace e2e
