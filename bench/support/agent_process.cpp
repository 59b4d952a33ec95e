// Starting, watching and stopping a tarvo-agent child process.
#include "agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "cpu_clock.h"
#include "peak_memory.h"
#include "request_files.h"

// Starts a tarvo-agent with fork and execve, giving it a filtered environment and its own
// directories, then polls its port file until that holds a usable port. pid_ carries the state
// between calls: it is positive while a child is left to reap, and -1 before a start, after Stop
// or once an early exit is seen. Stop and the /proc readings go by it, so without a child they do
// nothing or give -1.
extern char** environ;

namespace tarvo_bench {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The environment without the variables that would override the agent's flags.
std::vector<std::string> ChildEnvironment() {
  // Each entry ends in "=", so only the exact name matches: TARVO_TRACE=off is dropped,
  // TARVO_TRACE_X=1 is kept.
  static const char* const kDropped[] = {"TARVO_TRACE=", "TARVO_DUMP_DIR=", "QorTemp="};
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    bool dropped = false;
    for (const char* prefix : kDropped) {
      dropped = dropped || std::strncmp(*entry, prefix, std::strlen(prefix)) == 0;
    }
    if (!dropped) environment.emplace_back(*entry);
  }
  return environment;
}

// The pointers lead into texts, which must outlive them and stay unchanged; execve needs the
// closing null.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

AgentProcess::AgentProcess(std::string program, std::string folder, std::string trace)
    : program_(std::move(program)), folder_(std::move(folder)), trace_(std::move(trace)) {
  port_file_dir_ = folder_ + "/ports";
  temp_dir_ = folder_ + "/temp";
  port_file_ = port_file_dir_ + "/vutengine.port";
}

AgentProcess::~AgentProcess() {
  Stop();
}

bool AgentProcess::Start(std::string& error) {
  ::mkdir(folder_.c_str(), 0700);
  ::mkdir(port_file_dir_.c_str(), 0700);
  ::mkdir(temp_dir_.c_str(), 0700);
  std::vector<std::string> arguments = {program_, "--port-file-dir=" + port_file_dir_,
                                        "--temp-dir=" + temp_dir_, "--trace=" + trace_};
  // Strings and pointer arrays are built before the fork, so the child makes only system calls: in
  // a threaded process, an allocation after fork could hang on a lock that another thread held.
  std::vector<std::string> environment = ChildEnvironment();
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  pid_ = ::fork();
  if (pid_ < 0) {
    error = "cannot fork";
    return false;
  }
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadPortFile(port_file_) > 0) return true;
    int status = 0;
    // A child that has ended, also with 127 after a failed execve, is reaped here; clearing pid_
    // keeps Stop from signalling a number that may since belong to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error = "tarvo-agent ended at start (" + program_ + ")";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  error = "tarvo-agent wrote no port file within 10 s";
  Stop();
  return false;
}

void AgentProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // WNOHANG gives 0 while the child still runs; its pid, or -1 for an error, ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

long AgentProcess::StatusField(const char* name) const {
  return pid_ > 0 ? StatusKiB(pid_, name) : -1;
}

long AgentProcess::ResidentKiB() const {
  return StatusField("VmRSS");
}
long AgentProcess::ResidentAnonKiB() const {
  return StatusField("RssAnon");
}
long AgentProcess::ResidentFileKiB() const {
  return StatusField("RssFile");
}
long AgentProcess::Threads() const {
  return StatusField("Threads");
}

double AgentProcess::CpuSeconds() const {
  return pid_ > 0 ? ProcessCpuSeconds(pid_) : -1;
}

long AgentProcess::WaitForThreadsAtMost(long threads, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // An unreadable count is -1, which ends the wait at once for a limit of 0 or more and is
  // returned.
  long now = Threads();
  while (now > threads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = Threads();
  }
  return now;
}

int ReadPortFile(const std::string& path) {
  std::string text;
  if (!Exists(path) || !ReadWholeFile(path, text)) return 0;
  const long port = std::strtol(text.c_str(), nullptr, 10);
  // "8080" and a line end give 8080, since strtol stops there; "70000" or text without digits
  // gives 0.
  return port > 0 && port < 65536 ? static_cast<int>(port) : 0;
}

}  // namespace tarvo_bench
