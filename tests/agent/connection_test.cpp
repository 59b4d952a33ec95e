// The loopback server connection: port choice and port file, framing, replies bound to their
// client, concurrent writers, listening for the next client, and prompt closing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/connection_fixture.h"

namespace nettest {
namespace {

// --- Port and port file ----------------------------------------------------------------------

std::atomic<bool> gTargetSeenDuringWrite{false};
// The replaced system calls capture nothing, so whatever they look at or record is kept in globals
// such as this one.
std::string gWatchedTarget;  // set before the table is installed

TEST_F(ConnectionTest, PortFileHoldsThePortAndNeverAppearsPartly) {
  gWatchedTarget = dir_ / kPortFileName;
  gTargetSeenDuringWrite = false;
  ScopedSysCalls sys;
  // One byte per write, and at each write look whether the final name is already visible.
  sys.table().Write = [](int fd, const void* data, size_t length) -> ssize_t {
    if (FileExists(gWatchedTarget)) gTargetSeenDuringWrite = true;
    // Reporting one byte written makes the caller come back for the rest: a five-digit port and
    // its newline take six writes, so the target is looked for six times. A zero length is passed
    // on as zero.
    return QorRealSysCalls().Write(fd, data, length > 0 ? 1 : 0);
  };
  sys.Install();
  ConnectAnywhere();

  EXPECT_FALSE(gTargetSeenDuringWrite);
  // A single name in the listing also shows that no temporary file was left beside the port file.
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{kPortFileName});
  EXPECT_EQ(ReadAll(dir_ / kPortFileName), std::to_string(port()) + "\n");
  struct stat info;
  ASSERT_EQ(stat((dir_ / kPortFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(connection_->IsOpen());
}

// The owner of the connection may be asked for the port (or its working directory named after it)
// by another thread the moment the port file is there.
VelITarvoConnection* gRenamingConnection = nullptr;  // set before the table is installed
std::atomic<int> gPortAtRename{-1};

TEST_F(ConnectionTest, PortIsKnownBeforeThePortFileNamesIt) {
  gRenamingConnection = connection_.ptr();
  gPortAtRename = -1;
  ScopedSysCalls sys;
  sys.table().RenameAt = [](int fromDir, const char* from, int toDir, const char* to) {
    gPortAtRename = gRenamingConnection->GetPort();
    return QorRealSysCalls().RenameAt(fromDir, from, toDir, to);
  };
  sys.Install();
  ConnectAnywhere();

  EXPECT_EQ(gPortAtRename.load(), port());
  EXPECT_EQ(ReadAll(dir_ / kPortFileName), std::to_string(port()) + "\n");
}

TEST_F(ConnectionTest, ReplacesAStalePortFileAndNeverWritesThroughALink) {
  std::string victim = dir_ / "victim";
  WriteAll(victim, "keep me");
  // The port file's name is now a link to the victim. Opening that name for writing would follow
  // the link and overwrite the victim's text.
  ASSERT_EQ(symlink(victim.c_str(), (dir_ / kPortFileName).c_str()), 0);
  ConnectAnywhere();

  struct stat info;
  // lstat looks at the name itself. stat would follow a link that was still there and report the
  // victim, which is a regular file too, so the next check would pass wrongly.
  ASSERT_EQ(lstat((dir_ / kPortFileName).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadAll(dir_ / kPortFileName), std::to_string(port()) + "\n");
  EXPECT_EQ(ReadAll(victim), "keep me");
}

TEST_F(ConnectionTest, TakesTheLowestPortOfTheRangeWhenItIsFree) {
  int lowest = FreePort();
  int highest = lowest + 200;
  connection_->SetPortRange(lowest, highest);
  ASSERT_TRUE(SUCCEEDED(connection_->Connect(kPortFileName, OpenedDir(dir_.path()))));
  EXPECT_EQ(port(), lowest);
}

TEST_F(ConnectionTest, SkipsABusyPort) {
  HeldPort busy;
  ASSERT_GT(busy.port(), 0);
  int lowest = busy.port();
  int highest = lowest + 200;
  connection_->SetPortRange(lowest, highest);
  ASSERT_TRUE(SUCCEEDED(connection_->Connect(kPortFileName, OpenedDir(dir_.path()))));
  EXPECT_GT(port(), busy.port());
  EXPECT_LE(port(), highest);
  EXPECT_EQ(ReadAll(dir_ / kPortFileName), std::to_string(port()) + "\n");
}

TEST_F(ConnectionTest, ListensOnTheLoopbackAddressOnly) {
  ConnectAnywhere();
  RawClient other;
  EXPECT_FALSE(other.Connect(port(), "127.0.0.2"));
  RawClient loopback;
  EXPECT_TRUE(loopback.Connect(port(), "127.0.0.1"));
}

TEST_F(ConnectionTest, NoFreePortMeansFailureAndNoPortFile) {
  HeldPort busy;
  ASSERT_GT(busy.port(), 0);
  struct Range {
    int lowest, highest;
  };
  for (Range range : {Range{busy.port(), busy.port()}, Range{busy.port() + 1, busy.port()}}) {
    VelITarvoConnection_var connection = NewSocketConnection();
    connection->SetPortRange(range.lowest, range.highest);
    EXPECT_TRUE(FAILED(connection->Connect(kPortFileName, OpenedDir(dir_.path()))));
    EXPECT_EQ(connection->GetPort(), 0);
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_TRUE(ListDir(dir_.path()).empty());
  }
}

// A port file that cannot be written fails Connect, leaves no file (not even a temporary one)
// and gives the port back.
enum class PortFileFault { kOpen, kWrite, kFlush, kRename, kNoDirectory };

// Each parameter breaks one step of writing the port file. The replaced calls consult
// gPortFileFault and pass everything else to the real system.
class PortFileFaultTest : public ConnectionTest,
                          public ::testing::WithParamInterface<PortFileFault> {};

std::atomic<PortFileFault> gPortFileFault{PortFileFault::kOpen};
std::atomic<int> gPortFileWrites{0};

TEST_P(PortFileFaultTest, FailsAndLeavesNothingBehind) {
  gPortFileFault = GetParam();
  gPortFileWrites = 0;
  ScopedSysCalls sys;
  sys.table().OpenAt = [](int dirFd, const char* path, int flags, mode_t mode) {
    if (gPortFileFault == PortFileFault::kOpen && (flags & O_CREAT)) {
      errno = EACCES;
      return -1;
    }
    return QorRealSysCalls().OpenAt(dirFd, path, flags, mode);
  };
  sys.table().Write = [](int fd, const void* data, size_t length) -> ssize_t {
    if (gPortFileFault == PortFileFault::kWrite) {
      // Half the text goes out, then the disk is full.
      if (gPortFileWrites.fetch_add(1) == 0 && length > 1) {
        return QorRealSysCalls().Write(fd, data, length / 2);
      }
      errno = ENOSPC;
      return -1;
    }
    return QorRealSysCalls().Write(fd, data, length);
  };
  sys.table().FSync = [](int fd) {
    if (gPortFileFault == PortFileFault::kFlush) {
      errno = EIO;
      return -1;
    }
    return QorRealSysCalls().FSync(fd);
  };
  sys.table().RenameAt = [](int fromDir, const char* from, int toDir, const char* to) {
    if (gPortFileFault == PortFileFault::kRename) {
      errno = EXDEV;
      return -1;
    }
    return QorRealSysCalls().RenameAt(fromDir, from, toDir, to);
  };
  sys.Install();

  int only = FreePort();
  connection_->SetPortRange(only, only);
  std::string dir = GetParam() == PortFileFault::kNoDirectory ? dir_ / "missing" : dir_.path();
  EXPECT_TRUE(FAILED(connection_->Connect(kPortFileName, OpenedDir(dir))));
  EXPECT_TRUE(ListDir(dir_.path()).empty());
  EXPECT_FALSE(connection_->IsOpen());
  EXPECT_EQ(connection_->GetPort(), 0);
  EXPECT_TRUE(CanBind(only));
}

std::string PortFileFaultName(const ::testing::TestParamInfo<PortFileFault>& param) {
  // Indexed by the enumerator's value, so the names must stay in the order of PortFileFault. A new
  // fault needs its name at the same position.
  const char* names[] = {"Open", "Write", "Flush", "Rename", "NoDirectory"};
  return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Faults, PortFileFaultTest,
                         ::testing::Values(PortFileFault::kOpen, PortFileFault::kWrite,
                                           PortFileFault::kFlush, PortFileFault::kRename,
                                           PortFileFault::kNoDirectory),
                         PortFileFaultName);

TEST_F(ConnectionTest, CallsBeforeConnectFailAndASecondConnectIsRefused) {
  QorUnicodeString message;
  VelITarvoConnection_var client;
  EXPECT_TRUE(FAILED(connection_->Read(message)));
  EXPECT_TRUE(FAILED(connection_->Listen()));
  EXPECT_TRUE(FAILED(connection_->Write("nobody")));
  EXPECT_TRUE(FAILED(connection_->GetClientConnection(client)));
  EXPECT_FALSE(client);
  EXPECT_FALSE(connection_->IsOpen());
  EXPECT_EQ(connection_->GetPort(), 0);

  ConnectAnywhere();
  int first = port();
  EXPECT_TRUE(FAILED(connection_->Connect(kPortFileName, OpenedDir(dir_.path()))));
  EXPECT_EQ(port(), first);
  EXPECT_EQ(ReadAll(dir_ / kPortFileName), std::to_string(first) + "\n");
}

// --- Messages --------------------------------------------------------------------------------

TEST_F(ConnectionTest, MessageSplitOverManySmallWritesArrivesWhole) {
  ConnectAnywhere();
  std::string text;
  // The repeating alphabet makes a lost, doubled or swapped byte show up in the comparison. A
  // length of 300 is also more than one length byte can hold (256 + 44).
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  std::string frame = Frame(text);
  RawClient client(port());
  // Read is started before the first byte goes out, so it has to put together both the length and
  // the text from pieces.
  BlockingRead read(connection_);
  for (char byte : frame) {
    ASSERT_TRUE(client.SendBytes(std::string(1, byte)));
    // The pause gives the reader a chance to meet the bytes singly. Without it the kernel would
    // more often hand over several at once.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(read.Finished());
  ASSERT_TRUE(SUCCEEDED(read.result()));
  EXPECT_EQ(read.message().str(), text);
}

TEST_F(ConnectionTest, MessagesSentTogetherAreReadOneByOne) {
  ConnectAnywhere();
  RawClient client(port());
  // The lengths cover an empty message between two others, a character of two UTF-8 bytes, and
  // 70000 bytes, which is more than 16 bits can count. Losing the boundary of one message would
  // spoil those after it.
  const std::vector<std::string> sent = {"first", "", "third \xc3\xa9", std::string(70000, 'x')};
  std::string together;
  for (const std::string& text : sent) together += Frame(text);
  ASSERT_TRUE(client.SendBytes(together));
  for (const std::string& expected : sent) {
    // The text put in beforehand makes the empty message a real check: a Read that succeeded
    // without setting its output would leave "not read" here.
    QorUnicodeString message = "not read";
    ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
    EXPECT_EQ(message.str(), expected);  // a zero length is an empty message
  }
}

TEST_F(ConnectionTest, LargestMessageIsAccepted) {
  ConnectAnywhere();
  std::string largest(VelITarvoConnection::kMaxMessage, 'm');
  // Different first and last bytes show that neither end of the message was cut off or shifted.
  largest.front() = '<';
  largest.back() = '>';
  RawClient client(port());
  // The sender has its own thread because a send larger than the socket buffers blocks until the
  // other side reads. On one thread the Read below might never be reached.
  std::thread sender([&]() { client.SendFrame(largest); });
  QorUnicodeString message;
  EXPECT_TRUE(SUCCEEDED(connection_->Read(message)));
  sender.join();
  EXPECT_EQ(message.str(), largest);
}

// A client that breaks the framing fails that Read and is dropped; the next one is served.
struct BadClient {
  const char* name;
  std::string bytes;
  bool hangsUp;  // closes its end after sending
};

// The bytes are sent raw, without a frame added, so that a case can break off or lie at any point
// of the framing.
class BadClientTest : public ConnectionTest, public ::testing::WithParamInterface<BadClient> {};

TEST_P(BadClientTest, FailsThatReadAndTheNextClientIsServed) {
  ConnectAnywhere();
  // The client is served first (its owner is checked while it is connected), then breaks.
  RawClient bad(port());
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(bad, "greeting"));
  ASSERT_TRUE(bad.SendBytes(GetParam().bytes));
  if (GetParam().hangsUp) bad.Close();
  {
    // An oversize length is refused from the header alone: no payload follows it here.
    BlockingRead read(connection_);
    ASSERT_TRUE(read.Finished());
    EXPECT_TRUE(FAILED(read.result()));
  }
  // A client that hung up has already closed its own socket, so only one that stayed can observe
  // the server closing it.
  if (!GetParam().hangsUp) {
    EXPECT_TRUE(bad.WaitForClose());
  }
  // Dropping a client ends only that client. The server connection stays open but has nobody to
  // write to until Listen takes the next one.
  EXPECT_TRUE(connection_->IsOpen());
  EXPECT_TRUE(FAILED(connection_->Write("to the dropped client")));

  ExpectTheNextClientIsServed();
}

// The first two cases announce too much and send no payload. The string of two zero bytes needs
// its explicit length, because as a plain C string it would be empty. HangUpInPayload promises 100
// bytes and delivers 50. HangUpBetweenMessages sends nothing, so a close at a clean message
// boundary also counts as a failed Read.
INSTANTIATE_TEST_SUITE_P(
    Framing, BadClientTest,
    ::testing::Values(BadClient{"OneByteTooLong",
                                LengthHeader(VelITarvoConnection::kMaxMessage + 1), false},
                      BadClient{"LargestLength", LengthHeader(0xffffffffu), false},
                      BadClient{"HangUpInHeader", std::string("\0\0", 2), true},
                      BadClient{"HangUpInPayload", LengthHeader(100) + std::string(50, 'p'), true},
                      BadClient{"HangUpBetweenMessages", "", true}),
    [](const ::testing::TestParamInfo<BadClient>& param) { return std::string(param.param.name); });

// The length alone decides: a message one byte over the limit is refused even when all of it
// arrives, and the next client is served.
TEST_F(ConnectionTest, OversizeMessageIsRefusedEvenWhenItArrivesWhole) {
  ConnectAnywhere();
  RawClient bad(port());
  const std::string oversize(VelITarvoConnection::kMaxMessage + 1, 'o');
  // The send fails part-way once the server drops the client; only its end matters here.
  std::thread sender([&]() { bad.SendFrame(oversize); });
  QorUnicodeString message = "untouched";
  EXPECT_TRUE(FAILED(connection_->Read(message)));
  // A refused message must leave the caller's string as it was, with no part of the oversize text
  // in it.
  EXPECT_EQ(message.str(), "untouched");
  // The thread uses bad and oversize by reference, so it has to end before they go out of scope.
  // Dropping the client is what unblocks its send.
  sender.join();

  ExpectTheNextClientIsServed();
}

// --- Replies ---------------------------------------------------------------------------------

TEST_F(ConnectionTest, WriteGoesToTheCurrentClient) {
  ConnectAnywhere();
  RawClient client(port());
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(client, "request"));
  ASSERT_TRUE(SUCCEEDED(connection_->Write("reply")));
  // An empty reply is still a frame of its own. If it were skipped, the second ReadFrame below
  // would find nothing to read.
  ASSERT_TRUE(SUCCEEDED(connection_->Write("")));
  std::string reply;
  ASSERT_TRUE(client.ReadFrame(reply));
  EXPECT_EQ(reply, "reply");
  ASSERT_TRUE(client.ReadFrame(reply));
  EXPECT_EQ(reply, "");
  // A reply one byte over the limit is the caller's mistake and is reported as E_INVALIDARG,
  // unlike the failure of a client that is gone.
  EXPECT_EQ(connection_->Write(std::string(VelITarvoConnection::kMaxMessage + 1, 'x')),
            E_INVALIDARG);
}

TEST_F(ConnectionTest, ReplyToAClientThatHasGoneFailsAndNeverReachesTheNextClient) {
  ConnectAnywhere();
  RawClient first(port());
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(first, "request of the first"));
  VelITarvoConnection_var reply;
  ASSERT_TRUE(SUCCEEDED(connection_->GetClientConnection(reply)));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->IsOpen());
  EXPECT_EQ(reply->GetPort(), port());
  QorUnicodeString message;
  // The handle is for replies only: Read and Listen fail on it even while its client is still
  // connected.
  EXPECT_TRUE(FAILED(reply->Read(message)));
  EXPECT_TRUE(FAILED(reply->Listen()));

  first.Close();
  // The second client connects while the first is still the server's current one, so it waits in
  // the kernel's queue until Listen accepts it.
  RawClient second(port());
  ASSERT_TRUE(SUCCEEDED(connection_->Listen()));  // drops the first, accepts the second

  // The handle outlives its client. The kernel may give the closed descriptor's number to the next
  // client, so a handle that remembered only the number could send this answer to the wrong one.
  EXPECT_TRUE(FAILED(reply->Write("answer for the first")));
  VelITarvoConnection_var again;
  // The second client is connected but none of its requests has been read, so there is nothing yet
  // that a reply handle could belong to. After the Read below the same call succeeds.
  EXPECT_TRUE(FAILED(connection_->GetClientConnection(again)));
  EXPECT_TRUE(second.ReceivesNothing(std::chrono::milliseconds(200)));

  ASSERT_TRUE(second.SendFrame("request of the second"));
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  EXPECT_EQ(message.str(), "request of the second");
  ASSERT_TRUE(SUCCEEDED(connection_->GetClientConnection(again)));
  ASSERT_TRUE(SUCCEEDED(again->Write("answer for the second")));
  std::string received;
  ASSERT_TRUE(second.ReadFrame(received));
  EXPECT_EQ(received, "answer for the second");

  // The handle's CloseConnection closes the server connection itself.
  again->CloseConnection();
  EXPECT_FALSE(connection_->IsOpen());
  EXPECT_FALSE(again->IsOpen());
}

// Writing to a client that has gone without the server noticing fails, and never raises SIGPIPE:
// the host has not necessarily chosen to ignore it, and its default action ends the process.
TEST_F(ConnectionTest, WriteToAVanishedClientFailsWithoutSigpipe) {
  struct sigaction byDefault = {};
  // The default action is set explicitly because a test process can inherit an ignored SIGPIPE,
  // which would hide the signal. This way a raised one ends the process and cannot be missed.
  byDefault.sa_handler = SIG_DFL;
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGPIPE, &byDefault, &previous), 0);
  ConnectAnywhere();
  RawClient client(port());
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(client, "request"));
  client.Close();
  // The kernel may still take the first reply; a later one finds the connection reset.
  EXPECT_TRUE(WaitUntil([&]() { return FAILED(connection_->Write("reply")); }));
  // Once a write has failed, the client stays lost: a further write must fail too and not start
  // afresh.
  EXPECT_TRUE(FAILED(connection_->Write("after the failure")));
  sigaction(SIGPIPE, &previous, nullptr);
}

// Several threads write at once, through the connection and through a handle bound to the
// client, while another thread waits in Read: every message arrives whole. Run with whole sends
// and with a send that takes a few hundred bytes at a time, so that frames would interleave if
// writers were not kept apart.
class ConcurrentWritersTest : public ConnectionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConcurrentWritersTest, EveryMessageArrivesIntact) {
  ScopedSysCalls sys;
  if (GetParam()) {
    sys.table().Send = [](int fd, const void* data, size_t length, int flags) {
      // At most 333 bytes leave per call, so a payload of 40,000 bytes would need 121 sends. That
      // leaves many points at which another writer could slip in between.
      return QorRealSysCalls().Send(fd, data, length < 333 ? length : 333, flags);
    };
    sys.Install();
  }
  ConnectAnywhere();
  RawClient client(port());
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(client, "hello"));
  VelITarvoConnection_var bound;
  ASSERT_TRUE(SUCCEEDED(connection_->GetClientConnection(bound)));

  constexpr int kThreads = 6;
  constexpr int kPerThread = 15;
  // The text follows entirely from thread and index, so the reader can rebuild what it should have
  // received from the label alone. Thread 1, index 2 gives (7919 + 209458) % 40000 = 17377, hence
  // "1:2:" followed by 17377 times 'D'.
  auto payload = [](int thread, int index) {
    std::string label = std::to_string(thread) + ":" + std::to_string(index) + ":";
    std::size_t size = static_cast<std::size_t>((thread * 7919 + index * 104729) % 40000);
    return label + std::string(size, static_cast<char>('A' + (thread + index) % 26));
  };
  // This Read waits during all the writing, so the writes can get through only if a waiting Read
  // does not keep writers out.
  BlockingRead waiting(connection_);
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t]() {
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread alternates between the two ways to the client: of its 15 messages, the 8
        // with an even index go through the connection and the 7 odd ones through the handle. Both
        // ways must share whatever keeps frames apart.
        VelITarvoConnection* target = (i % 2 == 0) ? connection_.ptr() : bound.ptr();
        if (FAILED(target->Write(payload(t, i)))) ++failures;
      }
    });
  }
  // Reads every message; on the first damaged one, stops (closing ends the writers).
  std::set<std::string> received;
  std::string damage;
  for (int n = 0; n < kThreads * kPerThread && damage.empty(); ++n) {
    std::string text;
    if (!client.ReadFrame(text)) {
      damage = "no whole message after " + std::to_string(n);
      break;
    }
    std::size_t first = text.find(':');
    std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    // If a colon is missing, second is npos and the label is cut at 12 characters, which keeps a
    // damaged message from flooding the report. Genuine labels such as "5:14" are shorter and stay
    // whole.
    std::string label = text.substr(0, std::min<std::size_t>(second, 12));
    bool intact = second != std::string::npos;
    if (intact) {
      int thread = std::atoi(text.substr(0, first).c_str());
      int index = std::atoi(text.substr(first + 1, second - first - 1).c_str());
      // Comparing the whole text with the rebuilt one also catches a label that survived in front
      // of another message's bytes.
      intact = text == payload(thread, index);
    }
    if (!intact)
      damage = "message " + label + " damaged (" + std::to_string(text.size()) + " bytes)";
    received.insert(label);
  }
  // After damage nobody reads the client any more, so writers may be stuck on full buffers.
  // Closing makes their writes fail, without which the joins below could wait forever.
  if (!damage.empty()) connection_->CloseConnection();
  // The joins come before any ASSERT, because an ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  for (std::thread& writer : writers) writer.join();
  ASSERT_EQ(damage, "");
  EXPECT_EQ(failures.load(), 0);
  // The set drops duplicates, so 90 distinct labels from 90 intact messages mean that each message
  // arrived exactly once.
  EXPECT_EQ(received.size(), static_cast<std::size_t>(kThreads * kPerThread));

  // None of the writing may have woken the waiting Read. The message sent next then proves that it
  // is still able to receive.
  EXPECT_FALSE(waiting.Finished(0));
  ASSERT_TRUE(client.SendFrame("bye"));
  ASSERT_TRUE(waiting.Finished());
  EXPECT_EQ(waiting.message().str(), "bye");
}

INSTANTIATE_TEST_SUITE_P(Sends, ConcurrentWritersTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "PartialSends" : "WholeSends");
                         });

// --- Listening for the next client, and closing ------------------------------------------------

TEST_F(ConnectionTest, ListenClosesTheCurrentClientThenWaitsForTheNext) {
  ConnectAnywhere();
  RawClient first(port());
  ASSERT_NO_FATAL_FAILURE(ReadRequestOf(first, "one"));

  BlockingCall listen(connection_, [this]() { return connection_->Listen(); });
  // The first client sees its end before a second one exists, which shows that Listen drops the
  // current client first and does not hold it until a replacement comes.
  EXPECT_TRUE(first.WaitForClose());
  EXPECT_FALSE(listen.Finished(50));
  RawClient second(port());
  ASSERT_TRUE(listen.Finished());
  EXPECT_TRUE(SUCCEEDED(listen.result()));
  ASSERT_TRUE(second.SendFrame("two"));
  QorUnicodeString message;
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  EXPECT_EQ(message.str(), "two");
}

// CloseConnection from another thread ends a waiting call at once, and the descriptors are
// closed once the waiting thread has let go (the port can be bound again).
enum class Waiting { kReadWithoutClient, kReadWithIdleClient, kListen };

class CloseWhileWaitingTest : public ConnectionTest,
                              public ::testing::WithParamInterface<Waiting> {};

TEST_P(CloseWhileWaitingTest, EndsTheWaitingCallAndFreesThePort) {
  ConnectAnywhere();
  int listening = port();
  RawClient idle;
  if (GetParam() == Waiting::kReadWithIdleClient) {
    ASSERT_TRUE(idle.Connect(listening));
    // Reading one message makes this client the current one, so the Read that follows waits for
    // its data. In the other two cases no client connects and the call waits for one to arrive.
    ASSERT_NO_FATAL_FAILURE(ReadRequestOf(idle, "warm-up"));
  }
  // The waiting thread writes to this string, so the test uses it again only after Finished() has
  // returned true. Being declared before the call object, it also outlives the thread.
  QorUnicodeString message;
  BlockingCall waiting(connection_, [&]() {
    return GetParam() == Waiting::kListen ? connection_->Listen() : connection_->Read(message);
  });
  // Still waiting after 100 ms makes it likely that the close below meets a call that is really
  // blocked, not one that has yet to start.
  EXPECT_FALSE(waiting.Finished(100));

  connection_->CloseConnection();
  ASSERT_TRUE(waiting.Finished());
  EXPECT_TRUE(FAILED(waiting.result()));
  EXPECT_FALSE(connection_->IsOpen());
  if (GetParam() == Waiting::kReadWithIdleClient) {
    EXPECT_TRUE(idle.WaitForClose());
  }
  EXPECT_TRUE(WaitUntil([&]() { return CanBind(listening); }));
  // After the close these calls have to fail promptly. One that went back to waiting would hang
  // the test here.
  EXPECT_TRUE(FAILED(connection_->Read(message)));
  EXPECT_TRUE(FAILED(connection_->Listen()));
  EXPECT_TRUE(FAILED(connection_->Write("after close")));
}

std::string WaitingName(const ::testing::TestParamInfo<Waiting>& param) {
  // Indexed by the enumerator's value, so the order has to match Waiting.
  const char* names[] = {"ReadWithoutClient", "ReadWithIdleClient", "Listen"};
  return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Calls, CloseWhileWaitingTest,
                         ::testing::Values(Waiting::kReadWithoutClient,
                                           Waiting::kReadWithIdleClient, Waiting::kListen),
                         WaitingName);

// Accept errors that pass are retried; others end Listen.
std::atomic<int> gAcceptFaultsLeft{0};
std::atomic<int> gAcceptError{0};

struct AcceptFault {
  const char* name;
  int error;
  int count;
  bool listenSucceeds;
};

class AcceptFaultTest : public ConnectionTest, public ::testing::WithParamInterface<AcceptFault> {};

TEST_P(AcceptFaultTest, TransientErrorsAreRetried) {
  gAcceptError = GetParam().error;
  gAcceptFaultsLeft = GetParam().count;
  ScopedSysCalls sys;
  sys.table().Accept4 = [](int fd, sockaddr* address, socklen_t* length, int flags) {
    // fetch_sub returns the value from before the subtraction. With a count of 3 the calls see 3,
    // 2 and 1 and fail, and the fourth sees 0 and reaches the real accept. Later calls see
    // negative values and stay real.
    if (gAcceptFaultsLeft.fetch_sub(1) > 0) {
      errno = gAcceptError;
      return -1;
    }
    return QorRealSysCalls().Accept4(fd, address, length, flags);
  };
  sys.Install();
  ConnectAnywhere();
  RawClient client(port());
  // The client and its message are in place before Listen starts. The simulated errors do not take
  // it out of the kernel's queue, so a retry still finds it there.
  ASSERT_TRUE(client.SendFrame("through"));
  BlockingCall listen(connection_, [this]() { return connection_->Listen(); });
  // Listen has to return in both outcomes: an error that lasts must end it, not leave it retrying
  // until the timeout.
  ASSERT_TRUE(listen.Finished());
  EXPECT_EQ(SUCCEEDED(listen.result()), GetParam().listenSucceeds);
  if (GetParam().listenSucceeds) {
    QorUnicodeString message;
    ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
    EXPECT_EQ(message.str(), "through");
  }
}

// The errors to be retried concern an interruption, one failed connection, or a shortage of
// descriptors that can ease. EBADF and EINVAL point at the listening socket itself, where trying
// again would give the same answer without end.
INSTANTIATE_TEST_SUITE_P(Errors, AcceptFaultTest,
                         ::testing::Values(AcceptFault{"EINTR", EINTR, 3, true},
                                           AcceptFault{"ECONNABORTED", ECONNABORTED, 2, true},
                                           AcceptFault{"EMFILE", EMFILE, 3, true},
                                           AcceptFault{"ENFILE", ENFILE, 1, true},
                                           AcceptFault{"EPROTO", EPROTO, 1, true},
                                           AcceptFault{"EBADF", EBADF, 1, false},
                                           AcceptFault{"EINVAL", EINVAL, 1, false}),
                         [](const ::testing::TestParamInfo<AcceptFault>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace nettest
