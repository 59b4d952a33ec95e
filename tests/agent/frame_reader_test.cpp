// The buffered frame reader of a server client: messages come out whole and in order however the
// bytes are cut (across the buffer's end, larger than the buffer, several at once), messages that
// arrive together cost one recv, the reader never waits for the socket (what has come of a message
// is kept until the rest comes), and the end of the stream is told apart inside and between
// messages.
#include "src/VelTarvoFrameReader.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/net_fixture.h"
#include "src/VelTarvoFraming.h"

namespace nettest {
namespace {

constexpr std::size_t kBuffer = VelTarvoFrameReader::kBufferSize;

// A connected pair of stream sockets: the reader's end and the peer's.
class SocketPair {
 public:
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    reader_ = fds[0];
    peer_ = fds[1];
    // Room for every case's bytes at once, so that a send never waits for the reader.
    const int size = 8 << 20;
    ::setsockopt(peer_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(reader_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~SocketPair() {
    ::close(reader_);
    if (peer_ >= 0) ::close(peer_);
  }
  int reader() const { return reader_; }
  bool Send(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  void ClosePeer() {
    ::close(peer_);
    peer_ = -1;
  }

 private:
  int reader_ = -1;
  int peer_ = -1;
};

// Take, waiting on the socket (bounded) while it answers kPending, as the loop does.
VelTarvoIoResult TakeWhenItComes(VelTarvoFrameReader& reader, int fd, std::string& message) {
  for (int waits = 0;; ++waits) {
    const VelTarvoIoResult result = reader.Take(fd, message);
    if (result != VelTarvoIoResult::kPending || waits == 1000) return result;
    pollfd ready{fd, POLLIN, 0};
    ::poll(&ready, 1, 5000);
  }
}

// A message of size bytes that differs from every other of the run.
std::string Text(std::size_t size, int seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return text;
}

struct CutCase {
  const char* name;
  std::vector<std::size_t> sizes;  // the messages, sent one after another
  std::size_t chunk;               // the bytes are sent in pieces of this size (0: all at once)
};

class FrameReaderCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(FrameReaderCutTest, EveryMessageComesOutWholeAndInOrder) {
  const CutCase& c = GetParam();
  SocketPair pair;
  std::vector<std::string> sent;
  std::string stream;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    sent.push_back(Text(c.sizes[i], static_cast<int>(i)));
    stream += Frame(sent.back());
  }
  std::thread sender([&] {
    if (c.chunk == 0) {
      EXPECT_TRUE(pair.Send(stream));
      return;
    }
    for (std::size_t at = 0; at < stream.size(); at += c.chunk) {
      EXPECT_TRUE(pair.Send(stream.substr(at, c.chunk)));
    }
  });
  VelTarvoFrameReader reader;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::string message = "stale";
    ASSERT_EQ(TakeWhenItComes(reader, pair.reader(), message), VelTarvoIoResult::kOk) << i;
    ASSERT_EQ(message.size(), sent[i].size()) << i;
    EXPECT_TRUE(message == sent[i]) << "message " << i << " was damaged";
  }
  sender.join();
  EXPECT_FALSE(reader.HasMessage());
  pair.ClosePeer();
  std::string message;
  EXPECT_EQ(TakeWhenItComes(reader, pair.reader(), message), VelTarvoIoResult::kClosed);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, FrameReaderCutTest,
    ::testing::Values(CutCase{"SmallOnesTogether", {300, 0, 1, 297, 5}, 0},
                      CutCase{"FillingTheBufferExactly", {kBuffer - 4, kBuffer - 4}, 0},
                      CutCase{"OneByteOverTheBuffer", {kBuffer - 3, 10, kBuffer - 3}, 0},
                      CutCase{"ManyStraddlingTheBuffersEnd", std::vector<std::size_t>(200, 997), 0},
                      CutCase{
                          "LargerThanTheBufferBetweenSmallOnes", {100, 3 * kBuffer + 17, 100}, 0},
                      CutCase{"TheLargestMessage", {kVelTarvoMaxFramePayload, 1}, 0},
                      CutCase{"ByteByByte", {5, 0, 40}, 1},
                      CutCase{"InPiecesAcrossMessages", {300, 300, 300, 2 * kBuffer, 300}, 777}),
    [](const ::testing::TestParamInfo<CutCase>& param) { return std::string(param.param.name); });

// Counts the reader's recv calls.
std::atomic<int> gRecvCalls{0};

TEST(FrameReaderTest, MessagesThatArriveTogetherTakeOneRecv) {
  ScopedSysCalls sys;
  sys.table().Recv = [](int fd, void* data, size_t length, int flags) -> ssize_t {
    gRecvCalls.fetch_add(1);
    return QorRealSysCalls().Recv(fd, data, length, flags);
  };
  sys.Install();
  SocketPair pair;
  std::string stream;
  for (int i = 0; i < 8; ++i) stream += Frame(Text(300, i));
  ASSERT_TRUE(pair.Send(stream));
  gRecvCalls = 0;
  VelTarvoFrameReader reader;
  for (int i = 0; i < 8; ++i) {
    std::string message;
    ASSERT_EQ(reader.Take(pair.reader(), message), VelTarvoIoResult::kOk);
    EXPECT_EQ(message, Text(300, i));
    EXPECT_EQ(reader.HasMessage(), i < 7);
  }
  EXPECT_EQ(gRecvCalls.load(), 1);
}

struct EndCase {
  const char* name;
  std::string bytes;  // after one whole message
  bool hangUp;
  VelTarvoIoResult expected;
};

class FrameReaderEndTest : public ::testing::TestWithParam<EndCase> {};

// What follows a whole message decides the next Take, which never waits; the whole one is never
// lost.
TEST_P(FrameReaderEndTest, TheMessageBeforeIsTakenAndTheNextTakeTellsWhatFollows) {
  const EndCase& c = GetParam();
  SocketPair pair;
  ASSERT_TRUE(pair.Send(Frame("whole") + c.bytes));
  if (c.hangUp) pair.ClosePeer();
  VelTarvoFrameReader reader;
  std::string message;
  ASSERT_EQ(reader.Take(pair.reader(), message), VelTarvoIoResult::kOk);
  EXPECT_EQ(message, "whole");
  message = "untouched";
  EXPECT_EQ(reader.Take(pair.reader(), message), c.expected);
  EXPECT_EQ(message, "untouched");
  if (c.expected == VelTarvoIoResult::kPending) {
    EXPECT_EQ(reader.HasBegun(), !c.bytes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FrameReaderEndTest,
    ::testing::Values(
        EndCase{"HangUpAtAMessagesEnd", "", true, VelTarvoIoResult::kClosed},
        EndCase{"HangUpInALength", std::string("\0\0", 2), true, VelTarvoIoResult::kTruncated},
        EndCase{"HangUpInAText", LengthHeader(100) + "part", true, VelTarvoIoResult::kTruncated},
        EndCase{"HangUpInATextLargerThanTheBuffer", LengthHeader(4 * kBuffer) + "part", true,
                VelTarvoIoResult::kTruncated},
        EndCase{"NothingMoreYet", "", false, VelTarvoIoResult::kPending},
        EndCase{"StopInALength", std::string("\0\0", 2), false, VelTarvoIoResult::kPending},
        EndCase{"StopInAText", LengthHeader(100) + "part", false, VelTarvoIoResult::kPending},
        EndCase{"StopInATextLargerThanTheBuffer", LengthHeader(4 * kBuffer) + "part", false,
                VelTarvoIoResult::kPending},
        EndCase{"LengthOverTheLimit", LengthHeader(kVelTarvoMaxFramePayload + 1), false,
                VelTarvoIoResult::kTooLong}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

// A message that stops part-way is kept as far as it came, in the buffer or in a large message's
// own text, and comes out whole once its rest arrives, however long that took.
TEST(FrameReaderTest, WhatHasComeOfAMessageIsKeptUntilItsRestComes) {
  for (const std::size_t size : {std::size_t{400}, 3 * kBuffer}) {
    SCOPED_TRACE(size);
    SocketPair pair;
    const std::string frame = Frame(Text(size, 1));
    const std::size_t cut = size / 2;
    ASSERT_TRUE(pair.Send(frame.substr(0, cut)));
    VelTarvoFrameReader reader;
    std::string message;
    EXPECT_EQ(reader.Take(pair.reader(), message), VelTarvoIoResult::kPending);
    EXPECT_EQ(reader.Take(pair.reader(), message), VelTarvoIoResult::kPending);
    EXPECT_TRUE(reader.HasBegun());
    EXPECT_FALSE(reader.HasMessage());
    ASSERT_TRUE(pair.Send(frame.substr(cut)));
    ASSERT_EQ(TakeWhenItComes(reader, pair.reader(), message), VelTarvoIoResult::kOk);
    EXPECT_TRUE(message == Text(size, 1)) << "the message was damaged";
    EXPECT_FALSE(reader.HasBegun());
  }
}

}  // namespace
}  // namespace nettest
