// Hostile clients against a real tarvo-agent: malformed frames, limits, clients that stop or say
// nothing. Each is dropped (or answered with a failure when its frame is sound), the next client
// is served, and the agent keeps no thread or descriptor for it.
#include <string>
#include <vector>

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

// A client that starts a message and then sends nothing more, without hanging up, must not keep
// the agent (which serves one client at a time) from everyone else for good: neither as its first
// message nor when the start came together with a whole message before it.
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

}  // namespace
}  // namespace hostile
