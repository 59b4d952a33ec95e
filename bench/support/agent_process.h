// A tarvo-agent process started by a benchmark: its own port-file and temporary directories under
// a folder of the benchmark's, tracing as asked, its console sent to /dev/null. Reads the agent's
// resident memory and thread count from /proc.
// Owned by the benchmark that starts it; the destructor stops the process (SIGTERM, then waits).
// Thread-safety: one thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace tarvo_bench {

class AgentProcess {
 public:
  // trace: "off" or "file:PATH" (any value of the agent's --trace).
  AgentProcess(std::string program, std::string folder, std::string trace);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Starts the process and waits (10 s at most) until its port file exists.
  bool Start(std::string& error);
  // Asks the agent to stop and waits for it (5 s, then it is killed).
  void Stop();

  const std::string& port_file() const { return port_file_; }
  const std::string& port_file_dir() const { return port_file_dir_; }
  pid_t pid() const { return pid_; }

  // VmRSS (and its anonymous and file-backed parts) and Threads of /proc/PID/status; -1 when
  // unreadable.
  long ResidentKiB() const;
  long ResidentAnonKiB() const;
  long ResidentFileKiB() const;
  long Threads() const;
  // The CPU time of all the agent's threads since it started, in seconds; -1 when unreadable.
  double CpuSeconds() const;
  // Waits (bounded) until the thread count is at most `threads`; the last count read.
  long WaitForThreadsAtMost(long threads, int timeout_ms) const;

 private:
  long StatusField(const char* name) const;

  std::string program_, folder_, trace_;
  std::string port_file_dir_, temp_dir_, port_file_;
  pid_t pid_ = -1;
};

// The port in a port file; 0 when the file is missing or holds no port.
int ReadPortFile(const std::string& path);

}  // namespace tarvo_bench
