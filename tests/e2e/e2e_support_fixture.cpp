/*
 * Runs the programs that the end-to-end tests need and gathers what they leave behind. Both the
 * agent and one-off programs go through Spawn, which sends output to files, and through WaitFor,
 * which polls for the end and reaps the child. An Agent must be launched before it is waited for
 * or stopped, and it keeps the exit code once the child is reaped, because the system gives that
 * code only once. The request helpers write a command document into a directory of its own, send
 * the thin request and match the reply by that directory.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "TarvoThinMessages.h"
#include "support/wait.h"

extern char** environ;

namespace e2e {
namespace {

std::string ReadAll(const std::string& path) {
  std::string content;
  TarvoReadFile(path, content);
  return content;
}

// The environment of a child: ours, minus what would change where the agent looks, plus env.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& env) {
  // These are removed before env is applied, so a caller can still set one on purpose, as Agent
  // does with TARVO_DUMP_DIR.
  static const char* const kCleared[] = {"QorTemp", "TARVO_TRACE", "TARVO_DO_SERVICE_PORT_FILE",
                                         "TARVO_DUMP_DIR", "BRM_ZQT_OUT"};
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string::size_type eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const char* name : kCleared) vars.erase(name);
  for (const std::string& entry : env) {
    std::string::size_type eq = entry.find('=');
    if (eq == std::string::npos) {
      vars.erase(entry);
    } else {
      // Only the first '=' splits an entry, so a value may contain more of them. Of two entries
      // with the same name, the later one wins.
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Runs program with args; with gateFd set, a shell first reads gateFd (its standard input) to
// its end, then becomes the program.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& outPath,
            const std::string& errPath, int gateFd = -1) {
  std::vector<std::string> argvStrings{program};
  // The gate never sends a line, so read ends at end of file and fails; the ';' lets exec run all
  // the same. The program arrives as $0 and its arguments as "$@", which keeps spaces intact.
  // Since exec keeps the process id, the id returned here is later the program's own.
  if (gateFd >= 0) argvStrings = {"/bin/sh", "-c", "read -r _; exec \"$0\" \"$@\"", program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argvStrings, which must not change from here until the spawn is done.
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = ChildEnvironment(env);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (gateFd >= 0) {
    // The duplicate on descriptor 0 does not inherit close-on-exec, so it survives into the shell
    // while both original pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, gateFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // Truncating keeps the inode, so a device and inode read from the file before the launch still
  // name this stream. A relaunch drops the earlier output.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // A signal mask is inherited across exec: with SIGTERM blocked in the test's thread, the child
  // would never see the one sent to stop it.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Waits up to timeout; the exit code, -1 for a signal, -2 when it still runs.
int WaitFor(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // The child is polled before the deadline is checked, so a timeout of zero still makes one
    // true test. Success reaps the child; asking again for the same pid would give -1, whatever
    // its exit code was.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// stem + suffix, or stem-2 + suffix and so on when that is taken (agents that share a scratch
// directory keep their output apart).
std::string UniquePath(const std::string& stem, const std::string& suffix) {
  // With stem "agent" and suffix ".out", the first caller gets agent.out, the next agent-2.out,
  // then agent-3.out.
  std::string path = stem + suffix;
  for (int n = 2; access(path.c_str(), F_OK) == 0; ++n) {
    path = stem + "-" + std::to_string(n) + suffix;
  }
  // Taken at once, so that the next agent of the scratch directory picks another name.
  close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  return path;
}

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array. If it fails,
  // path_ stays empty and the destructor removes nothing.
  char pattern[] = "/tmp/tarvo-e2e-XXXXXX";
  if (mkdtemp(pattern) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
}

std::string ScratchDir::Make(const std::string& name) const {
  std::string dir = path_ + "/" + name;
  // An existing directory is not an error here: two agents made on one scratch directory get the
  // same run/ and tmp/.
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::string TestPortRange() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  // Slot 0 gives 20000-20019 and slot 599 gives 31980-31999. The name decides the slot, so all
  // agents of one test share a range.
  std::size_t slot = std::hash<std::string>{}(name) % 600;
  int low = 20000 + static_cast<int>(slot) * 20;
  return std::to_string(low) + "-" + std::to_string(low + 19);
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, std::chrono::seconds timeout) {
  ScratchDir scratch;
  ProgramResult result;
  std::string outPath = scratch.path() + "/out";
  std::string errPath = scratch.path() + "/err";
  pid_t pid = Spawn(program, args, env, outPath, errPath);
  if (pid < 0) return result;
  result.exitCode = WaitFor(pid, timeout);
  // A program that ran out of time is killed and reaped, and what it wrote until then is still
  // returned.
  if (result.exitCode == -2) {
    kill(pid, SIGKILL);
    WaitFor(pid, kWait);
    result.exitCode = -1;
  }
  result.out = ReadAll(outPath);
  result.err = ReadAll(errPath);
  return result;
}

Agent::Agent(const ScratchDir& scratch, std::vector<std::string> extraArgs,
             std::vector<std::string> env, const std::string& defaultPortFileDir)
    : portFileDir_(defaultPortFileDir.empty() ? scratch.Make("run") : defaultPortFileDir),
      tempDir_(defaultPortFileDir.empty() ? scratch.Make("tmp") : ""),
      dumpDir_(scratch.Make("dump")),
      outPath_(UniquePath(scratch.path() + "/agent", ".out")),
      errPath_(UniquePath(scratch.path() + "/agent", ".err")),
      env_(std::move(env)) {
  if (defaultPortFileDir.empty()) {
    args_ = {"--port-file-dir", portFileDir_, "--temp-dir", tempDir_};
  }
  args_.insert(args_.end(), {"--port-range", TestPortRange()});
  // These come after the flags above, so a test can give a flag a second time with its own value.
  // The path getters do not follow: portFileDir_ stays as set above.
  args_.insert(args_.end(), extraArgs.begin(), extraArgs.end());
  // Put first so that a TARVO_DUMP_DIR in the caller's env, coming later, replaces it.
  env_.insert(env_.begin(), "TARVO_DUMP_DIR=" + dumpDir_);
}

Agent::~Agent() {
  // A reaped pid may already belong to another process, and kill with -1 would reach every process
  // the user may signal.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    WaitFor(pid_, kWait);
    ClearAfterKill();
  }
}

void Agent::ClearAfterKill() {
  // The same arguments and environment lead it to the same directories. Its output goes to
  // separate files, so the first agent's stays readable.
  const pid_t successor =
      Spawn(TARVO_AGENT_PATH, args_, env_, outPath_ + ".successor", errPath_ + ".successor");
  if (successor <= 0) return;
  const std::string own = std::to_string(successor) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  int code = -2;
  while (std::chrono::steady_clock::now() < deadline &&
         (code = WaitFor(successor, std::chrono::seconds(0))) == -2) {
    // The killed agent's files may still be there, so their existence proves nothing. Only a
    // process-id file with the successor's own number, such as "4321\n" for pid 4321, shows that
    // it has taken over.
    if (ReadAll(pidFile()) == own && access(portFile().c_str(), F_OK) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (code != -2) return;  // it ended (and was reaped) already
  kill(successor, SIGTERM);
  if (WaitFor(successor, kWait) == -2) {
    kill(successor, SIGKILL);
    WaitFor(successor, kWait);
  }
}

ProcessGate::ProcessGate() {
  // Only the children's standard input may hold the pipe: the gate opens when this end closes.
  if (pipe2(fds_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
}

ProcessGate::~ProcessGate() {
  Open();
  if (fds_[0] >= 0) close(fds_[0]);
}

void ProcessGate::Open() {
  // Closing the last write end gives end of file to all waiting readers together, whereas a
  // written line would be used up by one of them. Calling this again does nothing, and a child
  // launched later passes straight through.
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

bool Agent::Launch(const ProcessGate* gate) {
  // An agent may be started again after it ended (a restart in the same directories).
  exited_ = false;
  exitCode_ = -1;
  pid_ = Spawn(program_, args_, env_, outPath_, errPath_, gate ? gate->readFd() : -1);
  return pid_ > 0;
}

bool Agent::HasExited() {
  if (exited_) return true;
  const int code = WaitFor(pid_, std::chrono::seconds(0));
  if (code == -2) return false;
  // The poll has just reaped the child, so the code is kept for WaitForExit and for the error text
  // of WaitUntilListening.
  exited_ = true;
  exitCode_ = code;
  return true;
}

bool Agent::Start(std::string& error) {
  if (!Launch()) {
    error = "cannot start " + program_;
    return false;
  }
  return WaitUntilListening(error);
}

bool Agent::WaitUntilListening(std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    // The agent writes its process-id file before its listener writes the port file.
    if (access(pidFile().c_str(), F_OK) == 0 && access(portFile().c_str(), F_OK) == 0) {
      return true;
    }
    // An agent that refuses to start ends the wait here, with its code and output, instead of
    // using up the whole time limit.
    if (HasExited()) {
      error = "the agent ended with " + std::to_string(exitCode_) + ": " + Stdout() + Stderr();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "the agent wrote no port file in time: " + Stdout() + Stderr();
  return false;
}

int Agent::WaitForExit(std::chrono::seconds timeout) {
  if (exited_) return exitCode_;
  int code = WaitFor(pid_, timeout);
  // Nothing is recorded on a timeout, so a later call can wait again and the destructor still
  // kills the child. HasExited tells this -1 from that of a signal.
  if (code == -2) return -1;
  exited_ = true;
  exitCode_ = code;
  return code;
}

int Agent::Stop(int signalNumber) {
  if (!exited_) kill(pid_, signalNumber);
  return WaitForExit();
}

std::string Agent::Stdout() const {
  return ReadAll(outPath_);
}
std::string Agent::Stderr() const {
  return ReadAll(errPath_);
}

Request MakeRequest(const std::string& base, const std::string& cname,
                    const TarvoCommandAttributes& attributes) {
  Request request;
  std::string error;
  // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void. After a
  // failure the test goes on with the request as it is.
  EXPECT_TRUE(TarvoMakeRequestDirectory(base, request.dir, error)) << error;
  TarvoCommandAttributes all{{"cse", "e2e"}};
  all.insert(all.end(), attributes.begin(), attributes.end());
  EXPECT_TRUE(TarvoWriteCommandDocument(request.dir + "/" + kTarvoCommandFile, cname, all, error))
      << error;
  request.thin = TarvoMakeThinRequest(request.dir, kTarvoCommandFile);
  return request;
}

std::map<std::string, std::string> DocumentAt(const std::string& path) {
  std::map<std::string, std::string> attributes;
  std::string error;
  // Attributes read before an error are dropped, so a caller sees an empty map and not part of a
  // document.
  if (path.empty() || !TarvoReadResponseAttributes(path, attributes, error)) attributes.clear();
  return attributes;
}

std::map<std::string, std::string> ReplyDocument(const TarvoThinResponse& reply) {
  return DocumentAt(reply.DocumentPath());
}

bool Exchange(TarvoClient& client, const Request& request, TarvoThinResponse& reply) {
  std::string error;
  if (!client.Send(request.thin, error)) {
    // The failure is recorded here with its reason, so callers need only check the result.
    ADD_FAILURE() << error;
    return false;
  }
  if (!client.WaitForReply(request.dir, kWait, reply, error)) {
    ADD_FAILURE() << error;
    return false;
  }
  return true;
}

bool WaitForPath(const std::string& path, bool exists, std::chrono::seconds timeout) {
  // With exists false, a missing path makes both sides false, hence equal, and the wait ends.
  return test_support::WaitUntil([&] { return (access(path.c_str(), F_OK) == 0) == exists; },
                                 timeout);
}

}  // namespace e2e
