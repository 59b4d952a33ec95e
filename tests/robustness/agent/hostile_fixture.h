// Shared set-up of the hostile-client and fault tests: a real tarvo-agent (loopback only, its own
// directories and ports), what /proc tells about it (threads, descriptors, peak memory), a raw
// loopback peer that can send any bytes (the tests' shared RawClient), and a directory that
// nobody can write to.
// Owned by the test that makes them. Thread-safety: one test thread, except where a helper says
// it may be used from several.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "support/frames.h"
#include "support/held_port.h"
#include "support/raw_client.h"

namespace hostile {

using e2e::kWait;

// Threads and open descriptors of a process, from /proc/<pid>/task and /proc/<pid>/fd.
struct ProcessCounts {
  int threads = -1;
  int descriptors = -1;
};
ProcessCounts CountsOf(pid_t pid);
// Waits (bounded) until the process has no more threads and descriptors than baseline: threads of
// finished requests are reclaimed a moment after their reply. False (with the last counts) when
// the time runs out.
bool SettlesTo(pid_t pid, const ProcessCounts& baseline, ProcessCounts& last,
               std::chrono::seconds timeout = kWait);
// Waits (bounded) until the process has more than threads threads: a request is being served.
bool ThreadsRiseAbove(pid_t pid, int threads, std::chrono::seconds timeout = kWait);
// Peak resident memory (VmHWM) of a process in KiB; -1 when unknown.
long PeakResidentKiB(pid_t pid);

using test_support::Frame;
using test_support::HeldPort;
using test_support::LengthHeader;
using test_support::RawClient;

// Every entry under dir with the content of its regular files, to show that nothing there
// changed.
std::map<std::string, std::string> Snapshot(const std::string& dir);

// Makes a directory unwritable for everyone while the object lives: by its mode for an ordinary
// user, with the immutable attribute for root (whom a mode does not stop). ok() is false, with a
// reason, when that cannot be done here.
class ScopedUnwritableDir {
 public:
  explicit ScopedUnwritableDir(std::string dir);
  ~ScopedUnwritableDir();
  ScopedUnwritableDir(const ScopedUnwritableDir&) = delete;
  ScopedUnwritableDir& operator=(const ScopedUnwritableDir&) = delete;
  bool ok() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }

 private:
  std::string dir_;
  std::string reason_;
  bool immutable_ = false;
};

// A running agent with no client connected (the agent serves one client at a time, and these
// tests choose their own), a requests directory, and a check at the end that the agent stops with
// 0 (a crash or a sanitizer report in the agent fails the test).
class HostileAgentTest : public ::testing::Test {
 protected:
  virtual std::vector<std::string> AgentArgs() { return {}; }
  virtual std::vector<std::string> AgentEnv() { return {}; }

  void SetUp() override;
  void TearDown() override;

  int Port() const;
  pid_t Pid() const { return agent_->pid(); }
  e2e::Request NewRequest(const std::string& cname, const TarvoCommandAttributes& attributes = {});
  // One "ping" on a new connection; true when it is answered with a success document.
  bool PingServed();
  // The counts once a first request has been served (lazy set-up done, its thread gone).
  ProcessCounts Baseline();
  // The counts once they hold still (the threads of requests just answered gone).
  ProcessCounts SteadyCounts();
  // Expects the agent to settle back to baseline.
  void ExpectNothingLeftBehind(const ProcessCounts& baseline, const std::string& what);

  e2e::ScratchDir scratch_;
  std::string requests_;
  std::unique_ptr<e2e::Agent> agent_;
};

}  // namespace hostile
