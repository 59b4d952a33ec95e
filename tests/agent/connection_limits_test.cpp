// What one client may hold of the server connection: a reply write that cannot proceed ends the
// client, the requests it has running are bounded without losing one, and a client that has
// stayed idle gives way to a connector that waits. The times and the bound are lowered here so
// that no test waits 10 or 30 seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/connection_fixture.h"
#include "posix/VelTarvoSocketConnection.h"

namespace nettest {
namespace {

class ClientLimitsTest : public ConnectionTest {
 protected:
  void SetLimits(int writeStallMs, int idleMs, int maxRunning) {
    auto* socket = dynamic_cast<VelTarvoSocketConnection*>(&*connection_);
    ASSERT_NE(socket, nullptr);
    VelTarvoClientLimits limits;
    limits.writeStallMs = writeStallMs;
    limits.idleMs = idleMs;
    limits.maxRunning = maxRunning;
    socket->SetClientLimits(limits);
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

// An idle client is one that has sent nothing for the idle time and has no request running.
struct IdleCase {
  const char* name;
  bool connectorWaits;
  bool requestRuns;
};

class IdleClientTest : public ClientLimitsTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleClientTest, GivesWayOnlyToAConnectorThatWaits) {
  constexpr int kIdleMs = 100;
  SetLimits(VelTarvoClientLimits::kWriteStallMs, kIdleMs, VelTarvoClientLimits::kMaxRunning);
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
