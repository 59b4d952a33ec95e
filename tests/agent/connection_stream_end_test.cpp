// A client whose stream ends: one that half-closes after its requests (as one-shot clients do),
// or whose last message is cut short by the end. Every whole request it sent is read and can
// still be answered; the client is closed once the last reply handle bound to it goes, and it
// keeps nobody else waiting meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/connection_fixture.h"

namespace nettest {
namespace {

struct StreamEnd {
  const char* name;
  std::string after;  // bytes sent after the whole requests, before the half-close
};

class StreamEndTest : public ConnectionTest, public ::testing::WithParamInterface<StreamEnd> {
 protected:
  // A handle for the request just read, as a request processor holds it.
  VelITarvoConnection_var ReplyHandle() {
    VelITarvoConnection_var handle;
    EXPECT_TRUE(SUCCEEDED(connection_->GetClientConnection(handle)));
    return handle;
  }
  // oneShot sends a request, which is read, then a second one, and its stream ends as the case
  // says; the second is read too, each with its reply handle, and the next Read reports the end.
  std::vector<VelITarvoConnection_var> ReadBothThenTheEnd(RawClient& oneShot) {
    std::vector<VelITarvoConnection_var> handles;
    for (const char* expected : {"first", "second"}) {
      EXPECT_TRUE(oneShot.SendFrame(expected));
      if (!handles.empty()) {  // the second: the stream ends behind it
        EXPECT_TRUE(oneShot.SendBytes(GetParam().after));
        EXPECT_TRUE(oneShot.FinishSending());
      }
      BlockingRead read(connection_);
      EXPECT_TRUE(read.Finished()) << "the client was never read";
      EXPECT_TRUE(SUCCEEDED(read.result()));
      EXPECT_EQ(read.message().str(), expected);
      handles.push_back(ReplyHandle());
    }
    BlockingRead end(connection_);
    EXPECT_TRUE(end.Finished());
    EXPECT_TRUE(FAILED(end.result()));
    return handles;
  }
};

TEST_P(StreamEndTest, RequestsReadBeforeTheEndAreAnsweredThenTheClientIsClosed) {
  ConnectAnywhere();
  RawClient oneShot(port());
  std::vector<VelITarvoConnection_var> handles = ReadBothThenTheEnd(oneShot);
  ASSERT_EQ(handles.size(), 2u);

  // In the order the requests finish, after the Read that found the end; the first request over
  // leaves the client open for the other.
  ASSERT_TRUE(SUCCEEDED(handles[1]->Write("reply to second")));
  handles[1] = nullptr;
  std::string reply;
  ASSERT_TRUE(oneShot.ReadFrame(reply));
  EXPECT_EQ(reply, "reply to second");
  ASSERT_TRUE(SUCCEEDED(handles[0]->Write("reply to first")));
  ASSERT_TRUE(oneShot.ReadFrame(reply));
  EXPECT_EQ(reply, "reply to first");
  handles[0] = nullptr;  // the last reply owed has gone out
  EXPECT_TRUE(oneShot.WaitForClose());
}

TEST_P(StreamEndTest, ClientWithNothingRunningIsClosedAtOnce) {
  ConnectAnywhere();
  RawClient oneShot(port());
  ASSERT_TRUE(oneShot.SendBytes(Frame("only") + GetParam().after));
  ASSERT_TRUE(oneShot.FinishSending());
  {
    BlockingRead read(connection_);
    ASSERT_TRUE(read.Finished()) << "the client was never read";
    EXPECT_EQ(read.message().str(), "only");
  }
  QorUnicodeString message;
  EXPECT_TRUE(FAILED(connection_->Read(message)));  // no handle was taken: nothing is owed
  EXPECT_TRUE(oneShot.WaitForClose());
}

TEST_P(StreamEndTest, NextClientIsServedWhileRepliesAreStillOwed) {
  ConnectAnywhere();
  RawClient oneShot(port());
  std::vector<VelITarvoConnection_var> handles = ReadBothThenTheEnd(oneShot);
  ASSERT_EQ(handles.size(), 2u);
  ExpectTheNextClientIsServed();
  // The one-shot client's replies go to it, never to the next client.
  ASSERT_TRUE(SUCCEEDED(handles[0]->Write("late reply")));
  std::string reply;
  ASSERT_TRUE(oneShot.ReadFrame(reply));
  EXPECT_EQ(reply, "late reply");
}

TEST_P(StreamEndTest, ClosingTheConnectionEndsAClientThatIsStillOwedReplies) {
  ConnectAnywhere();
  RawClient oneShot(port());
  std::vector<VelITarvoConnection_var> handles = ReadBothThenTheEnd(oneShot);
  ASSERT_EQ(handles.size(), 2u);
  connection_->CloseConnection();
  EXPECT_TRUE(oneShot.WaitForClose());
  EXPECT_TRUE(FAILED(handles[0]->Write("after the close")));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, StreamEndTest,
    ::testing::Values(StreamEnd{"AfterWholeRequests", ""},
                      StreamEnd{"InsideALastMessage", LengthHeader(100) + std::string(30, 'c')}),
    [](const ::testing::TestParamInfo<StreamEnd>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace nettest
