// Hostile clients against a real tarvo-agent: malformed frames, limits, clients that stop, say
// nothing, trickle or flood without reading. Each is dropped (or answered with a failure when its
// frame is sound), a good client beside it is served all the while, the next client is served,
// and the agent keeps no thread or descriptor for it.
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TarvoClient.h"

#include "TarvoThinMessages.h"
#include "hostile_fixture.h"

namespace hostile {
namespace {

enum class Outcome {
  kDropped,       // the agent closes the connection without a word
  kFailureReply,  // a sound frame whose text is no usable request: a failure reply, then we go
  kClientGoes,    // the client hangs up itself before the agent could answer
};

struct HostileClient {
  const char* what;
  std::string bytes;
  Outcome outcome;
};

// A literal with its NUL bytes.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

std::string ThinRequest() {
  return TarvoMakeThinRequest("/nonexistent/request", "Request.xml");
}

std::string ByteSwappedFrame(const std::string& payload) {
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::string header(4, '\0');
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return header + payload;
}

std::vector<HostileClient> HostileClients() {
  return {
      {"garbage bytes", Bytes("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n\x00\x01\xff"),
       Outcome::kDropped},
      {"a byte-swapped length", ByteSwappedFrame(ThinRequest()), Outcome::kDropped},
      {"a length just over the limit", LengthHeader((1u << 20) + 1) + std::string(4096, 'x'),
       Outcome::kDropped},
      {"a length of zero", LengthHeader(0), Outcome::kDropped},
      {"a stop in the middle of a message, then a hang-up",
       LengthHeader(200) + ThinRequest().substr(0, 50), Outcome::kClientGoes},
      {"nothing, then a hang-up", "", Outcome::kClientGoes},
      {"a sound frame of bytes that are no XML", Frame(Bytes("\x00\xff\xfe not xml at all")),
       Outcome::kFailureReply},
      {"a sound frame naming no command document", Frame("<request/>"), Outcome::kFailureReply},
      {"the largest message, all garbage", Frame(std::string(1u << 20, '<')),
       Outcome::kFailureReply},
  };
}

class HostileClientTest : public HostileAgentTest {};

TEST_F(HostileClientTest, EachIsDroppedOrAnsweredAndTheNextClientIsServed) {
  const ProcessCounts baseline = Baseline();
  for (const HostileClient& client : HostileClients()) {
    SCOPED_TRACE(client.what);
    {
      RawClient peer;
      ASSERT_TRUE(peer.Connect(Port()));
      ASSERT_TRUE(client.bytes.empty() || peer.SendBytes(client.bytes));
      switch (client.outcome) {
        case Outcome::kDropped:
          EXPECT_TRUE(peer.WaitForClose()) << "the agent kept the client";
          break;
        case Outcome::kFailureReply: {
          std::string reply;
          ASSERT_TRUE(peer.ReadFrame(reply)) << "no reply";
          const TarvoThinResponse parsed = TarvoParseThinResponse(reply);
          EXPECT_EQ(e2e::ReplyDocument(parsed)["result"], "failure") << reply;
          break;
        }
        case Outcome::kClientGoes:
          break;
      }
    }
    EXPECT_TRUE(PingServed()) << "the next client was not served";
    ExpectNothingLeftBehind(baseline, client.what);
  }
}

// A client that starts a message and then sends nothing more, without hanging up, is dropped once
// the rest is overdue: neither as its first message nor when the start came together with a whole
// message before it does it keep its connection for good.
TEST_F(HostileClientTest, ClientThatStallsInTheMiddleOfAMessageIsDropped) {
  const ProcessCounts baseline = Baseline();
  const std::string start = LengthHeader(200) + ThinRequest().substr(0, 50);
  const struct {
    const char* what;
    std::string before;  // whole messages sent with the start
  } cases[] = {{"a first message", ""}, {"after a whole message", Frame(ThinRequest())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient staller;
    ASSERT_TRUE(staller.Connect(Port()));
    ASSERT_TRUE(staller.SendBytes(c.before + start));
    if (!c.before.empty()) {
      std::string reply;
      ASSERT_TRUE(staller.ReadFrame(reply)) << "no reply to the whole message";
    }
    EXPECT_TRUE(staller.WaitForClose()) << "the agent still waits for the rest of the message";
    EXPECT_TRUE(PingServed());
    staller.Close();
    ExpectNothingLeftBehind(baseline, c.what);
  }
}

// Sends bytes on its own thread until it is stopped or the agent ends the connection, never
// reading: a trickle of one byte at a time, or a flood of whole frames.
class BackgroundSender {
 public:
  BackgroundSender(int fd, std::string unit, std::chrono::milliseconds pause)
      : thread_([this, fd, unit = std::move(unit), pause] {
          while (!stop_.load()) {
            if (::send(fd, unit.data(), unit.size(), MSG_NOSIGNAL) <= 0) return;
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
          }
        }) {}
  ~BackgroundSender() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HostileBesideAGoodClientTest : public HostileAgentTest {
 protected:
  // A flood of requests that are never read makes the agent's failure replies wait; they give up
  // soon here.
  std::vector<std::string> AgentEnv() override { return {"TARVO_WRITE_STALL_MS=500"}; }
};

// While a hostile client is connected and doing its worst, a good client that comes after it, on
// a connection of its own, has every request answered: the hostile one affects only itself. One
// that only stalls or trickles is still connected then (the agent did not have to be rid of it
// first).
TEST_F(HostileBesideAGoodClientTest, TheGoodClientIsServedAllTheWhile) {
  const ProcessCounts baseline = Baseline();
  const std::string request = ThinRequest();
  const struct {
    const char* what;
    std::string once;      // sent when it connects
    std::string repeated;  // then sent again and again on a thread of its own
    int pauseMs;
    bool staysConnected;
  } cases[] = {
      {"stops in the middle of a message", LengthHeader(200) + request.substr(0, 50), "", 0, true},
      {"trickles a message a byte at a time", LengthHeader(1u << 20), "<", 20, true},
      {"floods sound frames and never reads the failure replies", "", Frame(request), 0, false},
      {"floods garbage", "", std::string(4096, '\xff'), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient hostile;
    ASSERT_TRUE(hostile.Connect(Port()));
    ASSERT_TRUE(c.once.empty() || hostile.SendBytes(c.once));
    std::unique_ptr<BackgroundSender> sender;
    if (!c.repeated.empty()) {
      sender = std::make_unique<BackgroundSender>(hostile.fd(), c.repeated,
                                                  std::chrono::milliseconds(c.pauseMs));
    }
    TarvoClient good(agent_->portFile());
    std::string error;
    ASSERT_TRUE(good.Open(kWait, error)) << error;
    for (int i = 0; i < 5; ++i) {
      e2e::Request ping = NewRequest("ping");
      TarvoThinResponse reply;
      ASSERT_TRUE(e2e::Exchange(good, ping, reply)) << "request " << i << " of the good client";
      EXPECT_EQ(reply.dirname, ping.dir);
    }
    if (c.staysConnected) {
      EXPECT_TRUE(hostile.ReceivesNothing(std::chrono::milliseconds(0)))
          << "the hostile client was dropped before the good one was served";
    }
    good.Close();
    ::shutdown(hostile.fd(), SHUT_RDWR);  // ends a send that waits
    sender.reset();
    hostile.Close();
  }
  ExpectNothingLeftBehind(baseline, "after the hostile clients");
}

}  // namespace
}  // namespace hostile
