// Shared set-up of the hostile-client and fault tests.
#include "hostile_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

// Waits for the socket to become readable; false when the time runs out.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool ReadExactly(int fd, char* out, std::size_t size,
                 std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    if (!WaitReadable(fd, deadline)) return false;
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ProcessCounts CountsOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return ProcessCounts{CountEntries(proc + "/task"), CountEntries(proc + "/fd")};
}

bool SettlesTo(pid_t pid, const ProcessCounts& baseline, ProcessCounts& last,
               std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    last = CountsOf(pid);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

long PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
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

RawPeer::~RawPeer() {
  Close();
}

bool RawPeer::Connect(int port) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool RawPeer::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawPeer::ReadFrame(std::string& payload, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  unsigned char header[4];
  if (!ReadExactly(fd_, reinterpret_cast<char*>(header), sizeof header, deadline)) return false;
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length > (1u << 20)) return false;
  payload.assign(length, '\0');
  return ReadExactly(fd_, payload.data(), length, deadline);
}

bool RawPeer::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!WaitReadable(fd_, deadline)) return false;
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

void RawPeer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string LengthHeader(std::uint32_t length) {
  const std::uint32_t big = htonl(length);
  return std::string(reinterpret_cast<const char*>(&big), sizeof big);
}

std::string Frame(std::string_view payload) {
  return LengthHeader(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

ScopedUnwritableDir::ScopedUnwritableDir(std::string dir) : dir_(std::move(dir)) {
  if (::geteuid() != 0) {
    if (::chmod(dir_.c_str(), 0500) != 0) reason_ = "chmod: " + std::string(std::strerror(errno));
    return;
  }
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    reason_ = "running as root, and the file system of " + dir_ +
              " keeps no attributes: no directory is unwritable for root here";
  } else {
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) {
      immutable_ = true;
    } else {
      reason_ = "running as root without the right to set the immutable attribute (" +
                std::string(std::strerror(errno)) + "): no directory is unwritable for root here";
    }
  }
  if (fd >= 0) ::close(fd);
}

ScopedUnwritableDir::~ScopedUnwritableDir() {
  if (!immutable_) {
    if (::geteuid() != 0) ::chmod(dir_.c_str(), 0700);
    return;
  }
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  if (fd >= 0) ::close(fd);
}

HeldPort::HeldPort(int port, int backlog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd_, backlog) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Close();
    return;
  }
  port_ = ntohs(address.sin_port);
}

void HeldPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string content;
    if (entry.is_regular_file()) TarvoReadFile(entry.path().string(), content);
    files[entry.path().string()] = content;
  }
  return files;
}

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
  // The request's thread ends a moment after its reply: take the counts once they hold still.
  ProcessCounts counts = CountsOf(Pid());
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
  EXPECT_TRUE(SettlesTo(Pid(), baseline, last))
      << what << ": threads " << baseline.threads << " -> " << last.threads << ", descriptors "
      << baseline.descriptors << " -> " << last.descriptors;
}

}  // namespace hostile
