// What one client may hold of a real tarvo-agent: a client that pipelines many requests and never
// reads its replies, one with hundreds of requests running at once, and one that connects and
// then says nothing. Each is bounded, nobody else is kept waiting, and nothing is left behind. The
// agent's times and bound are lowered through its environment, so that no test waits 10 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TarvoClient.h"
#include "hostile_fixture.h"

namespace hostile {
namespace {

// The most threads of the agent seen while it lives, sampled on a thread of its own.
class ThreadPeak {
 public:
  explicit ThreadPeak(pid_t pid)
      : sampler_([this, pid] {
          while (!stop_.load()) {
            peak_.store(std::max(peak_.load(), CountsOf(pid).threads));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~ThreadPeak() { Stop(); }
  int Stop() {
    stop_.store(true);
    if (sampler_.joinable()) sampler_.join();
    return peak_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  std::thread sampler_;
};

// The requests of one connection that the agent runs at once, unless its environment lowers it.
constexpr int kDefaultBound = 256;
// Beyond the requests it runs, the agent keeps its listener, the host's threads and a few idle
// workers of its pool.
constexpr int kThreadsBesideRequests = 32;

// Sends one thin request over and over on a socket of its own, never reading, until the agent
// stops taking them or the test ends.
class PipeliningClient {
 public:
  PipeliningClient(int port, const std::string& thin, int count) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive buffer: the replies it does not read fill it after a few hundred.
    const int small = 4096;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected_) return;
    sender_ = std::thread([this, frame = Frame(thin), count] {
      for (int i = 0; i < count; ++i) {
        std::string_view rest = frame;
        while (!rest.empty()) {
          const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;  // the agent ended the connection
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
    });
  }
  ~PipeliningClient() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // ends a send that still waits
    if (sender_.joinable()) sender_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  // True once the agent has ended the connection: the replies it took are there to read, then
  // the end of the stream (or a reset).
  bool EndedByTheAgent() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    char buffer[64 * 1024];
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::thread sender_;
};

class NeverReadingClientTest : public HostileAgentTest {
 protected:
  std::vector<std::string> AgentEnv() override { return {"TARVO_WRITE_STALL_MS=500"}; }
};

TEST_F(NeverReadingClientTest, IsEndedOnceItsRepliesStallAndTheNextClientIsServed) {
  constexpr int kPipelined = 20000;
  const ProcessCounts baseline = Baseline();
  ThreadPeak peak(Pid());
  // A long request directory makes long replies, which fill the socket's buffers sooner.
  std::string deep = requests_;
  for (int i = 0; i < 10; ++i) {
    deep += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << deep;
  }
  e2e::Request request = e2e::MakeRequest(deep, "ping");
  PipeliningClient client(Port(), request.thin, kPipelined);
  ASSERT_TRUE(client.connected());
  // Served while the client that never reads is still connected (it has not hung up).
  EXPECT_TRUE(PingServed()) << "the client that never reads kept the next one waiting";
  // Still unread, its replies stall: the agent ends it and lets go of its connection.
  ExpectNothingLeftBehind(baseline, "the client that never reads");
  EXPECT_TRUE(client.EndedByTheAgent()) << "its connection was never ended";
  EXPECT_LE(peak.Stop(), baseline.threads + kDefaultBound + kThreadsBesideRequests)
      << "more requests ran at once than one client may have";
}

class ManyRunningRequestsTest : public HostileAgentTest {
 protected:
  std::vector<std::string> AgentEnv() override {
    return {"TARVO_CLIENT_MAX_REQUESTS=" + std::to_string(kBound)};
  }
  static constexpr int kBound = 64;
};

TEST_F(ManyRunningRequestsTest, RunAtMostTheBoundAtOnceAndEveryOneIsAnswered) {
  constexpr int kRequests = 200;
  const ProcessCounts baseline = Baseline();
  TarvoClient client(agent_->portFile());
  std::string error;
  ASSERT_TRUE(client.Open(kWait, error)) << error;
  std::set<std::string> outstanding;
  {
    ThreadPeak peak(Pid());
    for (int i = 0; i < kRequests; ++i) {
      e2e::Request request = NewRequest("sleep", {{"ms", "500"}});
      ASSERT_TRUE(client.Send(request.thin, error)) << error;
      outstanding.insert(request.dir);
    }
    for (int i = 0; i < kRequests; ++i) {
      TarvoThinResponse reply;
      ASSERT_TRUE(client.WaitForAny(kWait, reply, error)) << i << " replies only: " << error;
      EXPECT_EQ(outstanding.erase(reply.dirname), 1u)
          << "an unknown or second reply: " << reply.text;
      EXPECT_EQ(e2e::ReplyDocument(reply)["result"], "success") << reply.text;
    }
    EXPECT_LE(peak.Stop(), baseline.threads + kBound + kThreadsBesideRequests)
        << "more requests ran at once than the bound";
  }
  EXPECT_TRUE(outstanding.empty());
  client.Close();
  ExpectNothingLeftBehind(baseline, "after the requests");
}

// A client that holds its connection idle, before its first request or once its requests have
// been answered, keeps nobody waiting and keeps its connection.
class IdleClientTest : public HostileAgentTest {
 protected:
  std::vector<std::string> AgentEnv() override { return {"TARVO_IDLE_CLIENT_MS=300"}; }
  // Connects idle, after a request when asked.
  void ConnectIdle(RawClient& idle, bool afterARequest) {
    ASSERT_TRUE(idle.Connect(Port()));
    if (afterARequest) {
      ASSERT_TRUE(idle.SendFrame(NewRequest("ping").thin));
      std::string reply;
      ASSERT_TRUE(idle.ReadFrame(reply)) << "no reply";
    }
  }
};

TEST_F(IdleClientTest, KeepsNobodyWaitingAndKeepsItsConnection) {
  const ProcessCounts baseline = Baseline();
  for (const bool afterARequest : {false, true}) {
    SCOPED_TRACE(afterARequest ? "after a request" : "before any request");
    RawClient idle;
    ASSERT_NO_FATAL_FAILURE(ConnectIdle(idle, afterARequest));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // idle longer than the limit
    EXPECT_TRUE(PingServed()) << "the idle client kept the next one waiting";
    // Answered while the idle client was connected, and the idle client is still served.
    ASSERT_TRUE(idle.SendFrame(NewRequest("ping").thin)) << "the idle client was closed";
    std::string reply;
    EXPECT_TRUE(idle.ReadFrame(reply)) << "the idle client was closed";
  }
  ExpectNothingLeftBehind(baseline, "after the idle clients");
}

// While every place is taken, an idle client gives its place to the connector that waits; a
// request that is over no longer counts as running, though the listener still holds its
// processor.
class IdleClientWithoutRoomTest : public IdleClientTest {
 protected:
  std::vector<std::string> AgentEnv() override {
    return {"TARVO_IDLE_CLIENT_MS=300", "TARVO_MAX_CLIENTS=1"};
  }
};

TEST_F(IdleClientWithoutRoomTest, GivesWayToTheNextConnector) {
  const ProcessCounts baseline = Baseline();
  for (const bool afterARequest : {false, true}) {
    SCOPED_TRACE(afterARequest ? "after a request" : "before any request");
    RawClient idle;
    ASSERT_NO_FATAL_FAILURE(ConnectIdle(idle, afterARequest));
    EXPECT_TRUE(PingServed()) << "the idle client kept the next one waiting";
    EXPECT_TRUE(idle.WaitForClose()) << "the idle client was not closed";
    ExpectNothingLeftBehind(baseline, "after the idle client");
  }
}

}  // namespace
}  // namespace hostile
