// Several clients of one server connection at once: each is served while the others hold their
// connections (idle, flooding, trickling or stalled), they take turns, a lost client leaves the
// others served (Listen returns at once), and the listener's own replies never wait for a client
// that does not read.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent/connection_fixture.h"
#include "src/VelTarvoSocketConnection.h"

namespace nettest {
namespace {

class ConnectionClientsTest : public ConnectionTest {
 protected:
  // The next message Read gives, or "(failed)".
  std::string NextMessage() {
    QorUnicodeString message;
    return SUCCEEDED(connection_->Read(message)) ? message.str() : "(failed)";
  }
  // Answers the request just read through its reply handle, as a request processor does.
  void Answer(const std::string& reply) {
    VelITarvoConnection_var handle;
    ASSERT_TRUE(SUCCEEDED(connection_->GetClientConnection(handle)));
    ASSERT_TRUE(SUCCEEDED(handle->Write(reply)));
  }
};

// A client that holds its connection without sending (before any request, or after its requests
// were answered) keeps nobody waiting: the other's request is read and answered while it is still
// connected, and it is served itself afterwards.
class IdleConnectionTest : public ConnectionClientsTest,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(IdleConnectionTest, KeepsNobodyWaiting) {
  ConnectAnywhere();
  RawClient idle(port());
  if (GetParam()) {
    ASSERT_TRUE(idle.SendFrame("idle's request"));
    ASSERT_EQ(NextMessage(), "idle's request");
    ASSERT_NO_FATAL_FAILURE(Answer("idle's reply"));
    std::string reply;
    ASSERT_TRUE(idle.ReadFrame(reply));
  }
  RawClient other(port());
  ASSERT_TRUE(other.SendFrame("other's request"));
  BlockingRead read(connection_);
  ASSERT_TRUE(read.Finished()) << "the other client waits behind the idle one";
  ASSERT_EQ(read.message().str(), "other's request");
  ASSERT_NO_FATAL_FAILURE(Answer("other's reply"));
  std::string reply;
  ASSERT_TRUE(other.ReadFrame(reply));
  EXPECT_EQ(reply, "other's reply");
  // Answered while the idle client is still connected, and that one is still served.
  ASSERT_TRUE(idle.SendFrame("idle again"));
  EXPECT_EQ(NextMessage(), "idle again");
}

INSTANTIATE_TEST_SUITE_P(Idle, IdleConnectionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "AfterARequest" : "BeforeAnyRequest");
                         });

// Clients take turns: a client whose many requests came at once gets one of them read per round,
// so the requests of the others are read between its own.
TEST_F(ConnectionClientsTest, ClientsTakeTurnsSoAFloodStarvesNobody) {
  ConnectAnywhere();
  RawClient flood(port());
  RawClient second(port());
  RawClient third(port());
  std::string many;
  for (int i = 0; i < 40; ++i) many += Frame("flood " + std::to_string(i));
  ASSERT_TRUE(flood.SendBytes(many));
  ASSERT_TRUE(second.SendFrame("second"));
  ASSERT_TRUE(third.SendFrame("third"));
  std::vector<std::string> order;
  for (int i = 0; i < 42; ++i) order.push_back(NextMessage());
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
  ASSERT_EQ(position.count("second"), 1u);
  ASSERT_EQ(position.count("third"), 1u);
  // Each of the others within the first round of turns, before the flood's second request.
  EXPECT_LT(position["second"], position["flood 1"]);
  EXPECT_LT(position["third"], position["flood 1"]);
  for (int i = 1; i < 40; ++i) {
    EXPECT_LT(position["flood " + std::to_string(i - 1)], position["flood " + std::to_string(i)]);
  }
}

// A client that trickles a message a byte at a time, or stops in the middle of one, holds up only
// itself: another client's request is read at once, and the slow one's message still comes whole
// once its rest has come.
TEST_F(ConnectionClientsTest, ASlowClientHoldsUpOnlyItself) {
  ConnectAnywhere();
  RawClient slow(port());
  RawClient quick(port());
  const std::string frame = Frame("slow request");
  ASSERT_TRUE(slow.SendBytes(frame.substr(0, 6)));
  BlockingRead first(connection_);
  for (char byte : frame.substr(6, 4)) {
    ASSERT_TRUE(slow.SendBytes(std::string(1, byte)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(quick.SendFrame("quick request"));
  ASSERT_TRUE(first.Finished());
  EXPECT_EQ(first.message().str(), "quick request");
  ASSERT_TRUE(slow.SendBytes(frame.substr(10)));
  EXPECT_EQ(NextMessage(), "slow request");
}

// A client that breaks the framing or hangs up is lost alone: the Read that finds it fails, the
// listener's Listen returns at once since another client is served, and the other's request is
// read next.
TEST_F(ConnectionClientsTest, ALostClientLeavesTheOthersServedAndListenReturnsAtOnce) {
  const std::vector<std::pair<const char*, std::string>> ways = {
      {"an empty message", Frame("")},
      {"a length over the limit", LengthHeader(VelITarvoConnection::kMaxMessage + 1)},
      {"a hang-up", ""},
  };
  ConnectAnywhere();
  RawClient staying(port());
  ASSERT_TRUE(staying.SendFrame("staying's first"));
  ASSERT_EQ(NextMessage(), "staying's first");
  for (const auto& [what, bytes] : ways) {
    SCOPED_TRACE(what);
    RawClient leaving(port());
    ASSERT_TRUE(leaving.SendFrame("leaving's request"));
    ASSERT_EQ(NextMessage(), "leaving's request");
    if (bytes.empty()) {
      leaving.HangUp();
    } else {
      ASSERT_TRUE(leaving.SendBytes(bytes));
    }
    QorUnicodeString message;
    const HRESULT read = connection_->Read(message);
    EXPECT_TRUE(FAILED(read) || message.IsEmpty());
    BlockingCall listen(connection_, [this]() { return connection_->Listen(); });
    ASSERT_TRUE(listen.Finished()) << "Listen waited while a client is served";
    EXPECT_TRUE(SUCCEEDED(listen.result()));
    if (!bytes.empty()) {
      EXPECT_TRUE(leaving.WaitForClose());
    }
    ASSERT_TRUE(staying.SendFrame(std::string("staying after ") + what));
    EXPECT_EQ(NextMessage(), std::string("staying after ") + what);
  }
}

// The listener's own replies (the connection's Write) never wait for a client that does not read:
// they wait in the connection, that client is read no further meanwhile, the others are served,
// and every reply arrives whole and in order once the client reads.
TEST_F(ConnectionClientsTest, TheListenersRepliesNeverWaitForAClientThatDoesNotRead) {
  ConnectAnywhere();
  RawClient notReading(port());
  ASSERT_TRUE(notReading.SendFrame("request"));
  ASSERT_EQ(NextMessage(), "request");
  // More than the sockets' buffers hold (they grow to a few MiB), so that replies wait.
  constexpr int kReplies = 160;
  const std::string filler(64 * 1024, 'r');
  {
    BlockingCall writes(connection_, [&]() {
      for (int i = 0; i < kReplies; ++i) {
        const HRESULT hr = connection_->Write(std::to_string(i) + filler);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    });
    ASSERT_TRUE(writes.Finished()) << "a reply of the listener waited for the client";
    EXPECT_TRUE(SUCCEEDED(writes.result()));
  }
  ASSERT_TRUE(notReading.SendFrame("sent while its replies wait"));
  RawClient other(port());
  ASSERT_TRUE(other.SendFrame("other"));
  EXPECT_EQ(NextMessage(), "other");

  BlockingRead next(connection_);
  for (int i = 0; i < kReplies; ++i) {
    std::string reply;
    ASSERT_TRUE(notReading.ReadFrame(reply)) << "reply " << i;
    ASSERT_TRUE(reply == std::to_string(i) + filler) << "reply " << i << " damaged or out of order";
  }
  ASSERT_TRUE(next.Finished());
  EXPECT_EQ(next.message().str(), "sent while its replies wait");
}

}  // namespace
}  // namespace nettest
