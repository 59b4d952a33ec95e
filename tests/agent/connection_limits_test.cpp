// What the clients may hold of the server connection, each and all together: a reply write that
// cannot proceed ends the client (the listener's own replies too), the requests running for one
// client and for all are bounded without losing one, the clients served at once are bounded, a
// message stopped in the middle is given up on, and while every place is taken a client that has
// stayed idle gives way to a connector that waits. The times and the bounds are lowered here so
// that no test waits 10 or 30 seconds.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "agent/connection_fixture.h"
#include "src/VelTarvoSocketConnection.h"

namespace nettest {
namespace {

class ClientLimitsTest : public ConnectionTest {
 protected:
  // Limits for the connection, the defaults but where a test lowers them.
  void SetLimits(const VelTarvoClientLimits& limits) {
    auto* socket = dynamic_cast<VelTarvoSocketConnection*>(&*connection_);
    ASSERT_NE(socket, nullptr);
    socket->SetClientLimits(limits);
  }
  void SetLimits(int writeStallMs, int idleMs, int maxRunning) {
    VelTarvoClientLimits limits;
    limits.writeStallMs = writeStallMs;
    limits.idleMs = idleMs;
    limits.maxRunning = maxRunning;
    SetLimits(limits);
  }
  // A handle for the request just read, as a request processor holds it.
  VelITarvoConnection_var ReplyHandle() {
    VelITarvoConnection_var handle;
    EXPECT_TRUE(SUCCEEDED(connection_->GetClientConnection(handle)));
    return handle;
  }
};

TEST_F(ClientLimitsTest, AReplyWriteThatCannotProceedEndsTheClient) {
  SetLimits(200, VelTarvoClientLimits::kIdleMs, VelTarvoClientLimits::kMaxRunning);
  ConnectAnywhere();
  RawClient neverReads(port());
  ASSERT_TRUE(neverReads.SendFrame("one"));
  ASSERT_TRUE(neverReads.SendFrame("two"));
  QorUnicodeString message;
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  VelITarvoConnection_var first = ReplyHandle();
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  VelITarvoConnection_var second = ReplyHandle();

  // Replies until the client's buffers are full and a write can no longer proceed.
  const std::string reply(64 * 1024, 'r');
  BlockingCall writes(connection_, [&first, &reply]() {
    for (;;) {
      const HRESULT hr = first->Write(reply);
      if (FAILED(hr)) return hr;
    }
  });
  ASSERT_TRUE(writes.Finished()) << "the stalled write never gave up";
  EXPECT_EQ(writes.result(), E_FAIL);
  // The other request of that client fails its write at once, and the listener moves on.
  EXPECT_EQ(second->Write("late"), E_FAIL);
  EXPECT_TRUE(FAILED(connection_->Read(message)));
  ExpectTheNextClientIsServed();
}

TEST_F(ClientLimitsTest, RequestsRunningForOneClientAreBoundedAndNoneIsLost) {
  constexpr int kBound = 3;
  SetLimits(VelTarvoClientLimits::kWriteStallMs, VelTarvoClientLimits::kIdleMs, kBound);
  ConnectAnywhere();
  RawClient client(port());
  for (int i = 0; i < kBound + 2; ++i) ASSERT_TRUE(client.SendFrame("r" + std::to_string(i)));

  std::vector<VelITarvoConnection_var> running;
  QorUnicodeString message;
  for (int i = 0; i < kBound; ++i) {
    ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
    EXPECT_EQ(message.str(), "r" + std::to_string(i));
    running.push_back(ReplyHandle());
  }
  {
    BlockingRead beyond(connection_);
    EXPECT_FALSE(beyond.Finished(300)) << "read a request beyond the bound";
    running[1] = nullptr;  // one request ends
    ASSERT_TRUE(beyond.Finished());
    ASSERT_TRUE(SUCCEEDED(beyond.result()));
    EXPECT_EQ(beyond.message().str(), "r" + std::to_string(kBound));
  }
  running[1] = ReplyHandle();
  {
    BlockingRead last(connection_);
    EXPECT_FALSE(last.Finished(100));
    running.clear();
    ASSERT_TRUE(last.Finished());
    ASSERT_TRUE(SUCCEEDED(last.result()));
    EXPECT_EQ(last.message().str(), "r" + std::to_string(kBound + 1));
  }
}

// The listener's own reply to a client that does not read waits in the connection; when it has
// made no progress for the stall time, the client is ended and the Read that finds it fails.
TEST_F(ClientLimitsTest, AListenersReplyThatCannotProceedEndsTheClient) {
  SetLimits(200, VelTarvoClientLimits::kIdleMs, VelTarvoClientLimits::kMaxRunning);
  ConnectAnywhere();
  RawClient neverReads(port());
  const int small = 4096;
  ASSERT_EQ(::setsockopt(neverReads.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(neverReads, "request"));
  const std::string reply(64 * 1024, 'r');
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(SUCCEEDED(connection_->Write(reply)));
  BlockingRead read(connection_);
  ASSERT_TRUE(read.Finished()) << "the stalled reply never gave up";
  EXPECT_TRUE(FAILED(read.result()));
  EXPECT_TRUE(FAILED(connection_->Write("late")));
  ExpectTheNextClientIsServed();
}

// The requests running for all clients together are bounded too: beyond the bound nothing more is
// read from anyone, also from a client under its own bound, until one ends.
TEST_F(ClientLimitsTest, RequestsRunningForAllClientsAreBoundedAndNoneIsLost) {
  VelTarvoClientLimits limits;
  limits.maxRunning = 3;
  limits.maxRunningInAll = 4;
  SetLimits(limits);
  ConnectAnywhere();
  RawClient first(port());
  RawClient second(port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(first.SendFrame("first " + std::to_string(i)));
    ASSERT_TRUE(second.SendFrame("second " + std::to_string(i)));
  }
  std::vector<VelITarvoConnection_var> running;
  std::vector<std::string> read;
  QorUnicodeString message;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
    read.push_back(message.str());
    running.push_back(ReplyHandle());
  }
  BlockingRead beyond(connection_);
  EXPECT_FALSE(beyond.Finished(300)) << "read a request beyond the bound of all";
  running[0] = nullptr;  // one request ends, of either client
  ASSERT_TRUE(beyond.Finished());
  ASSERT_TRUE(SUCCEEDED(beyond.result()));
  read.push_back(beyond.message().str());
  running.push_back(ReplyHandle());
  running.clear();
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  read.push_back(message.str());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::string>{"first 0", "first 1", "first 2", "second 0", "second 1",
                                            "second 2"}));
}

// A message stopped in the middle is given up on once its rest is overdue: that client alone is
// dropped (the Read that finds it fails), another is served meanwhile.
TEST_F(ClientLimitsTest, AClientThatStopsInTheMiddleOfAMessageIsDroppedAlone) {
  VelTarvoClientLimits limits;
  limits.restOfMessageMs = 200;
  SetLimits(limits);
  ConnectAnywhere();
  RawClient staller(port());
  ASSERT_TRUE(staller.SendBytes(LengthHeader(100) + "the start"));
  RawClient other(port());
  ASSERT_TRUE(other.SendFrame("other"));
  QorUnicodeString message;
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  EXPECT_EQ(message.str(), "other");
  BlockingRead read(connection_);
  ASSERT_TRUE(read.Finished());
  EXPECT_TRUE(FAILED(read.result()));
  EXPECT_TRUE(staller.WaitForClose());
  ASSERT_TRUE(other.SendFrame("other again"));
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  EXPECT_EQ(message.str(), "other again");
}

// Part of a message that came with an earlier one may wait in the buffer while the listener does
// other things with the earlier one; the time for its rest starts only when the listener comes
// back to read it.
TEST_F(ClientLimitsTest, TheTimeForTheRestCountsFromWhenTheListenerLooksForIt) {
  constexpr int kRestMs = 300;
  VelTarvoClientLimits limits;
  limits.restOfMessageMs = kRestMs;
  SetLimits(limits);
  ConnectAnywhere();
  RawClient client(port());
  const std::string second = Frame("the second");
  ASSERT_TRUE(client.SendBytes(Frame("first") + second.substr(0, 7)));
  QorUnicodeString message;
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  ASSERT_EQ(message.str(), "first");
  std::this_thread::sleep_for(std::chrono::milliseconds(kRestMs + 200));  // the listener is busy
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kRestMs / 3));
    EXPECT_TRUE(client.SendBytes(second.substr(7)));
  });
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  rest.join();
  EXPECT_EQ(message.str(), "the second");
}

// With room for more, a client is never dropped for being idle, however long it has been.
TEST_F(ClientLimitsTest, WithRoomForMoreAnIdleClientKeepsItsPlace) {
  SetLimits(VelTarvoClientLimits::kWriteStallMs, 50, VelTarvoClientLimits::kMaxRunning);
  ConnectAnywhere();
  RawClient idle(port());
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(idle, "request"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient newcomer(port());
  ASSERT_TRUE(newcomer.SendFrame("newcomer"));
  QorUnicodeString message;
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  EXPECT_EQ(message.str(), "newcomer");
  ASSERT_TRUE(idle.SendFrame("still here"));
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  EXPECT_EQ(message.str(), "still here");
}

// The clients served at once are bounded: one more waits to be accepted, unread, until a place
// comes free, and is served then.
TEST_F(ClientLimitsTest, ClientsServedAtOnceAreBoundedAndTheNextWaitsForAPlace) {
  VelTarvoClientLimits limits;
  limits.maxClients = 2;
  SetLimits(limits);
  ConnectAnywhere();
  RawClient first(port());
  RawClient second(port());
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(first, "first"));
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(second, "second"));
  RawClient third(port());
  ASSERT_TRUE(third.SendFrame("third"));
  {
    BlockingRead waits(connection_);
    EXPECT_FALSE(waits.Finished(300)) << "served a client beyond the bound";
    first.Close();
    ASSERT_TRUE(waits.Finished());
    EXPECT_TRUE(FAILED(waits.result()));  // the first has gone
  }
  QorUnicodeString message;
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  EXPECT_EQ(message.str(), "third");
}

// While every place is taken, an idle client (one that has sent nothing for the idle time and has
// no request running) gives its place to a connector that waits, and only then.
struct IdleCase {
  const char* name;
  bool connectorWaits;
  bool requestRuns;
};

class IdleClientTest : public ClientLimitsTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleClientTest, GivesWayOnlyToAConnectorThatWaitsForAPlace) {
  constexpr int kIdleMs = 100;
  VelTarvoClientLimits limits;
  limits.idleMs = kIdleMs;
  limits.maxClients = 1;
  SetLimits(limits);
  ConnectAnywhere();
  RawClient idle(port());
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(idle, "request"));
  VelITarvoConnection_var request;
  if (GetParam().requestRuns) request = ReplyHandle();
  RawClient waiting;
  if (GetParam().connectorWaits) {
    ASSERT_TRUE(waiting.Connect(port()));
  }

  BlockingRead read(connection_);
  const bool givesWay = GetParam().connectorWaits && !GetParam().requestRuns;
  if (!givesWay) {
    EXPECT_FALSE(read.Finished(5 * kIdleMs)) << "a client that was not idle was dropped";
    // Now it is idle, with someone waiting.
    request = nullptr;
    if (!GetParam().connectorWaits) {
      ASSERT_TRUE(waiting.Connect(port()));
    }
  }
  ASSERT_TRUE(read.Finished()) << "the idle client kept the connector waiting";
  EXPECT_TRUE(FAILED(read.result()));
  EXPECT_TRUE(idle.WaitForClose());
  ExpectServedAfterListen(waiting, "served");
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleClientTest,
                         ::testing::Values(IdleCase{"AConnectorWaits", true, false},
                                           IdleCase{"NobodyWaits", false, false},
                                           IdleCase{"ItsRequestStillRuns", true, true}),
                         [](const ::testing::TestParamInfo<IdleCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace nettest
