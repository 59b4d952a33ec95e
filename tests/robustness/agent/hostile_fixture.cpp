// Shared set-up of the hostile-client and fault tests.
#include "hostile_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TarvoClient.h"
#include "TarvoRequestFiles.h"

namespace hostile {
namespace {

// Gives -1 when the directory cannot be opened, so a process that is gone differs from one with an
// empty listing (0).
int CountEntries(const std::string& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  ::closedir(listing);
  return count;
}

}  // namespace

// The two listings are read one after the other, so a thread or descriptor that changes in between
// may show in just one of the counts.
ProcessCounts CountsOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return ProcessCounts{CountEntries(proc + "/task"), CountEntries(proc + "/fd")};
}

bool SettlesTo(pid_t pid, const ProcessCounts& baseline, ProcessCounts& last,
               std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Stored before either return, so the caller has the latest counts for its message even after
    // a timeout.
    last = CountsOf(pid);
    // A vanished process reads -1, which would pass as "no more than baseline" without the first
    // test. With a baseline of 5 threads and 12 descriptors, 4 and 12 settle, 6 and 12 wait on.
    if (last.threads >= 0 && last.threads <= baseline.threads &&
        last.descriptors <= baseline.descriptors) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ThreadsRiseAbove(pid_t pid, int threads, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (CountsOf(pid).threads <= threads) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Polls more finely than SettlesTo because a request's thread may live only briefly and be
    // missed between two readings.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

long PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  // Reads the first word of each line and drops the rest, so a value is never taken for a key. A
  // process without a VmHWM line ends the loop and gives -1.
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

ScopedUnwritableDir::ScopedUnwritableDir(std::string dir) : dir_(std::move(dir)) {
  if (::geteuid() != 0) {
    // Mode 0500 still lets the owner list and enter the directory, but not create, rename or
    // delete entries in it.
    if (::chmod(dir_.c_str(), 0500) != 0) reason_ = "chmod: " + std::string(std::strerror(errno));
    return;
  }
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  // The present flags are read first because FS_IOC_SETFLAGS replaces the whole set; setting the
  // one bit alone would drop the others.
  if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    reason_ = "running as root, and the file system of " + dir_ +
              " keeps no attributes: no directory is unwritable for root here";
  } else {
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) {
      // Set only once the attribute is really on, since the destructor decides by it what to undo.
      immutable_ = true;
    } else {
      reason_ = "running as root without the right to set the immutable attribute (" +
                std::string(std::strerror(errno)) + "): no directory is unwritable for root here";
    }
  }
  if (fd >= 0) ::close(fd);
}

ScopedUnwritableDir::~ScopedUnwritableDir() {
  // Either the mode was changed or, for root, nothing was. The mode becomes 0700, whatever it was
  // before.
  if (!immutable_) {
    if (::geteuid() != 0) ::chmod(dir_.c_str(), 0700);
    return;
  }
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    // Until this bit is cleared even root cannot delete the directory's entries, so the object
    // must be destroyed before the directory is cleaned up.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  if (fd >= 0) ::close(fd);
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string content;
    // Directories and other special entries keep an empty content, so adding or removing one still
    // changes the map.
    if (entry.is_regular_file()) TarvoReadFile(entry.path().string(), content);
    files[entry.path().string()] = content;
  }
  return files;
}

// AgentArgs and AgentEnv are called here rather than in a constructor, so a derived fixture's
// overrides apply and may already use scratch_.
void HostileAgentTest::SetUp() {
  requests_ = scratch_.Make("requests");
  // These tests watch the agent's thread count to see a request's thread come and go: workers
  // that end soon after they become idle make every request's thread show. (Not at once: a worker
  // still ending while the agent exits could hide its thread-local memory from the leak check.)
  std::vector<std::string> env = AgentEnv();
  env.push_back("QOR_THREAD_IDLE_MS=100");
  agent_ = std::make_unique<e2e::Agent>(scratch_, AgentArgs(), env);
  std::string error;
  ASSERT_TRUE(agent_->Start(error)) << error;
}

void HostileAgentTest::TearDown() {
  // Skips an agent that was never made or has no running pid, as when set-up failed early.
  if (agent_ && agent_->pid() > 0) {
    EXPECT_EQ(agent_->Stop(SIGTERM), 0) << agent_->Stdout() << agent_->Stderr();
  }
}

int HostileAgentTest::Port() const {
  std::ifstream in(agent_->portFile());
  int port = 0;
  return (in >> port) ? port : 0;
}

e2e::Request HostileAgentTest::NewRequest(const std::string& cname,
                                          const TarvoCommandAttributes& attributes) {
  return e2e::MakeRequest(requests_, cname, attributes);
}

// Only a failed connection is reported here; other failures just return false, so callers must
// check the result. The agent serves one client at a time, so a test closes its own connection
// first.
bool HostileAgentTest::PingServed() {
  TarvoClient client(agent_->portFile());
  std::string error;
  if (!client.Open(kWait, error)) {
    ADD_FAILURE() << error;
    return false;
  }
  e2e::Request request = NewRequest("ping");
  TarvoThinResponse reply;
  if (!e2e::Exchange(client, request, reply)) return false;
  return reply.dirname == request.dir && e2e::ReplyDocument(reply)["result"] == "success";
}

ProcessCounts HostileAgentTest::Baseline() {
  EXPECT_TRUE(PingServed());
  return SteadyCounts();
}

ProcessCounts HostileAgentTest::SteadyCounts() {
  // A request's thread ends a moment after its reply: take the counts once they hold still.
  ProcessCounts counts = CountsOf(Pid());
  // Each change restarts the 300 ms window: a last change at 200 ms gives a result at about 500
  // ms. The window is longer than the 100 ms idle time set in SetUp, so an idle worker's end is
  // noticed. The deadline does not move; when it passes, the latest counts are returned without a
  // failure.
  auto stableSince = std::chrono::steady_clock::now();
  const auto deadline = stableSince + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - stableSince < std::chrono::milliseconds(300)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const ProcessCounts now = CountsOf(Pid());
    if (now.threads != counts.threads || now.descriptors != counts.descriptors) {
      counts = now;
      stableSince = std::chrono::steady_clock::now();
    }
  }
  return counts;
}

void HostileAgentTest::ExpectNothingLeftBehind(const ProcessCounts& baseline,
                                               const std::string& what) {
  ProcessCounts last;
  // Counts below the baseline pass too; only growth that lasts until the timeout fails.
  EXPECT_TRUE(SettlesTo(Pid(), baseline, last))
      << what << ": threads " << baseline.threads << " -> " << last.threads << ", descriptors "
      << baseline.descriptors << " -> " << last.descriptors;
}

}  // namespace hostile
