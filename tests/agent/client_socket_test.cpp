// The connector side: port file, connect, owner check of the listener, framed messages.
#include "VelTarvoClientSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/connection_fixture.h"

namespace nettest {
namespace {

class ClientSocketTest : public ConnectionTest {
 protected:
  // Tests that call ConnectAnywhere open this path without writing it, as the server side provides
  // the file. The others write it themselves, to send the connector to a port of their choice.
  std::string PortFile() const { return dir_ / kPortFileName; }
};

TEST_F(ClientSocketTest, MissingOrBadPortFileFails) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
  };
  // The missing file must stay the first case: files are not deleted between cases, so once one
  // has been written the path exists. 70000 is above 65535, the highest TCP port.
  const Case cases[] = {{"missing", nullptr},     {"empty", ""},
                        {"words", "port 2000\n"}, {"zero", "0\n"},
                        {"too big", "70000\n"},   {"two lines", "2000\n2001\n"}};
  for (const Case& c : cases) {
    if (c.content) WriteAll(PortFile(), c.content);
    VelTarvoClientSocket socket(PortFile().c_str());
    EXPECT_TRUE(FAILED(socket.OpenConnection(1000))) << c.name;
    EXPECT_FALSE(socket.IsOpen()) << c.name;
    EXPECT_EQ(socket.GetPort(), 0) << c.name;
    EXPECT_TRUE(FAILED(socket.Write("lost"))) << c.name;
    QorUnicodeString message;
    EXPECT_TRUE(FAILED(socket.Read(message, 0))) << c.name;
  }
}

TEST_F(ClientSocketTest, NothingListeningFails) {
  int port = FreePort();
  WriteAll(PortFile(), std::to_string(port) + "\n");
  VelTarvoClientSocket socket(PortFile().c_str());
  EXPECT_TRUE(FAILED(socket.OpenConnection(2000)));
  EXPECT_FALSE(socket.IsOpen());
  // The port is known as soon as the file has been read, even though the connect failed. With an
  // unusable file, as in the test before, it stays 0.
  EXPECT_EQ(socket.GetPort(), port);
}

TEST_F(ClientSocketTest, RoundTripWithTheServerConnection) {
  ConnectAnywhere();
  VelTarvoClientSocket socket(PortFile().c_str());
  ASSERT_TRUE(SUCCEEDED(socket.OpenConnection()));
  EXPECT_TRUE(socket.IsOpen());
  EXPECT_EQ(socket.GetPort(), port());

  const std::string big(300000, 'b');
  ASSERT_TRUE(SUCCEEDED(socket.Write("ping")));
  // An empty message is still a message: it travels as a frame of length zero, and the second Read
  // below must return it as an empty text.
  ASSERT_TRUE(SUCCEEDED(socket.Write("")));
  QorUnicodeString message;
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  EXPECT_EQ(message.str(), "ping");
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  EXPECT_EQ(message.str(), "");

  // The reply is sent from a second thread because 300000 bytes may not fit into the socket
  // buffers. Write could then wait for the client to read, and on a single thread that read would
  // never start.
  std::thread replier([&]() { connection_->Write(big); });
  ASSERT_TRUE(SUCCEEDED(socket.Read(message, 10000)));
  replier.join();
  EXPECT_EQ(message.str(), big);
  // One byte over the limit is rejected as a bad argument, which is checked by its exact code so
  // that a connection error cannot pass for it.
  EXPECT_EQ(socket.Write(std::string(VelITarvoConnection::kMaxMessage + 1, 'x')), E_INVALIDARG);

  socket.CloseConnection();
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_TRUE(FAILED(socket.Write("after close")));
  EXPECT_TRUE(FAILED(connection_->Read(message)));  // the server sees the hang-up
}

// Both ends of a connector's connection send small messages at once (no waiting for the
// acknowledgement of an earlier one, which requests in flight side by side would meet).
std::mutex gNoDelayMutex;
// Guarded by gNoDelayMutex, as the two ends may set up their sockets on different threads. It has
// namespace scope because the SetSockOpt replacement below captures nothing and so cannot reach a
// local variable.
std::vector<int> gNoDelayFds;  // sockets that were asked for TCP_NODELAY

TEST_F(ClientSocketTest, BothEndsSendSmallMessagesAtOnce) {
  {
    std::lock_guard<std::mutex> lock(gNoDelayMutex);
    gNoDelayFds.clear();
  }
  ScopedSysCalls sys;
  sys.table().SetSockOpt = [](int fd, int level, int name, const void* value, socklen_t length) {
    if (level == IPPROTO_TCP && name == TCP_NODELAY) {
      std::lock_guard<std::mutex> lock(gNoDelayMutex);
      gNoDelayFds.push_back(fd);
    }
    // The call is passed on, so the option really gets set and can be read back at the end of the
    // test.
    return QorRealSysCalls().SetSockOpt(fd, level, name, value, length);
  };
  // The replacement must be in place before either end sets up its socket; a request made earlier
  // would not be recorded and the count of two would come out short.
  sys.Install();
  ConnectAnywhere();
  VelTarvoClientSocket socket(PortFile().c_str());
  ASSERT_TRUE(SUCCEEDED(socket.OpenConnection()));
  ASSERT_TRUE(SUCCEEDED(socket.Write("ping")));
  QorUnicodeString message;
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));  // the server end is accepted by now

  std::lock_guard<std::mutex> lock(gNoDelayMutex);
  ASSERT_EQ(gNoDelayFds.size(), 2u) << "the connector's socket and the accepted one";
  for (int fd : gNoDelayFds) {
    int on = 0;
    socklen_t length = sizeof on;
    // Asks the kernel itself, since a recorded request does not show that the option took effect.
    // Both sockets are still open here, so the recorded descriptors still name them.
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    EXPECT_NE(on, 0);
  }
}

TEST_F(ClientSocketTest, ReadTimeoutKeepsTheSocketUsable) {
  ConnectAnywhere();
  VelTarvoClientSocket socket(PortFile().c_str());
  ASSERT_TRUE(SUCCEEDED(socket.OpenConnection()));
  ASSERT_TRUE(SUCCEEDED(socket.Write("request")));
  QorUnicodeString message;
  ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));

  // Nothing has been sent, so the 50 ms run out before the first byte of a message. The stream
  // still stands at a message boundary, which is why the socket can stay open and take the late
  // answer.
  EXPECT_TRUE(FAILED(socket.Read(message, 50)));
  EXPECT_TRUE(socket.IsOpen());
  ASSERT_TRUE(SUCCEEDED(connection_->Write("late answer")));
  ASSERT_TRUE(SUCCEEDED(socket.Read(message, 10000)));
  EXPECT_EQ(message.str(), "late answer");
}

TEST_F(ClientSocketTest, AHalfReadMessageClosesTheSocket) {
  HeldPort server;
  ASSERT_GT(server.port(), 0);
  WriteAll(PortFile(), std::to_string(server.port()));
  VelTarvoClientSocket socket(PortFile().c_str());
  ASSERT_TRUE(SUCCEEDED(socket.OpenConnection()));
  // OpenConnection could succeed before this accept, because the kernel completes connections for
  // a listening socket and queues them.
  int accepted = accept(server.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // The header announces 10 bytes but 3 follow, so the read gets into the message before its time
  // runs out. A later read would take leftover bytes for a header.
  std::string partial = LengthHeader(10) + "abc";
  ASSERT_EQ(send(accepted, partial.data(), partial.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(partial.size()));
  QorUnicodeString message;
  EXPECT_TRUE(FAILED(socket.Read(message, 100)));  // the rest never comes
  EXPECT_FALSE(socket.IsOpen());                   // the stream is out of step: closed
  close(accepted);
}

TEST_F(ClientSocketTest, CloseFromAnotherThreadEndsAWaitingRead) {
  ConnectAnywhere();
  VelTarvoClientSocket socket(PortFile().c_str());
  ASSERT_TRUE(SUCCEEDED(socket.OpenConnection()));
  std::atomic<bool> done{false};
  // Starts as a success, so the failure checked at the end must have come from Read.
  std::atomic<HRESULT> result{S_OK};
  std::thread reader([&]() {
    QorUnicodeString message;
    result = socket.Read(message);
    done = true;
  });
  // Still not done after 100 ms: the reader is waiting inside Read when the close comes, rather
  // than arriving at a socket that is already closed.
  EXPECT_FALSE(WaitUntil([&]() { return done.load(); }, std::chrono::milliseconds(100)));
  socket.CloseConnection();
  EXPECT_TRUE(WaitUntil([&]() { return done.load(); }));
  reader.join();
  EXPECT_TRUE(FAILED(result.load()));
}

TEST_F(ClientSocketTest, AListenerThatLooksLikeAnotherUsersIsRefused) {
  ConnectAnywhere();
  ScopedSysCalls sys;
  // Shifts the connector's idea of its own user instead of changing the listener's. If the tests
  // run as user 1000, the connector is told 1001, and the listener owned by 1000 looks foreign.
  sys.table().GetEUid = []() { return static_cast<uid_t>(::geteuid() + 1); };
  sys.Install();
  VelTarvoClientSocket socket(PortFile().c_str());
  EXPECT_TRUE(FAILED(socket.OpenConnection()));
  EXPECT_FALSE(socket.IsOpen());
}

// The same once the listener has accepted the connection: the owner of its accepted socket then
// answers, and it must be this user too.
std::atomic<bool> gListenerAccepted{false};

TEST_F(ClientSocketTest, AnAcceptingListenerThatLooksLikeAnotherUsersIsRefused) {
  HeldPort listener;
  ASSERT_GT(listener.port(), 0);
  WriteAll(PortFile(), std::to_string(listener.port()) + "\n");
  // The flag is global and may still be set from an earlier run of this test in the same process.
  gListenerAccepted = false;
  int accepted = -1;
  std::thread acceptor([&]() {
    accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    gListenerAccepted = true;
  });
  {
    ScopedSysCalls sys;
    sys.table().GetEUid = []() { return static_cast<uid_t>(::geteuid() + 1); };
    // The owner check begins with the socket's own address: hold it until the accept is done.
    sys.table().GetSockName = [](int fd, sockaddr* address, socklen_t* length) {
      WaitUntil([]() { return gListenerAccepted.load(); });
      return QorRealSysCalls().GetSockName(fd, address, length);
    };
    sys.Install();
    VelTarvoClientSocket socket(PortFile().c_str());
    EXPECT_TRUE(FAILED(socket.OpenConnection()));
    EXPECT_FALSE(socket.IsOpen());
  }
  // If the connector gave up before it connected, accept4 would still be waiting and the join
  // would hang. A plain connection from here lets the acceptor finish.
  RawClient unblock;
  if (!gListenerAccepted) unblock.Connect(listener.port());
  acceptor.join();
  EXPECT_GE(accepted, 0);
  if (accepted >= 0) ::close(accepted);
}

// Run as root: a stale port file names a port that another user now listens on.
TEST_F(ClientSocketTest, AListenerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child gives up its group before its user, because after setuid it would no longer have the
  // right to change the group. It leaves through _exit on each path, so the exit handlers
  // inherited from the parent do not run a second time.
  if (child == 0) {
    // Listens as another user, reports its port, waits until told to go.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    HeldPort foreign;
    int port = foreign.port();
    if (write(fromChild[1], &port, sizeof port) != sizeof port) _exit(2);
    char go;
    // The port stays open while the child waits here, so the connector meets a live listener and
    // not a refused connection.
    _exit(read(toChild[0], &go, 1) == 1 ? 0 : 1);
  }
  int foreignPort = 0;
  ASSERT_EQ(read(fromChild[0], &foreignPort, sizeof foreignPort),
            static_cast<ssize_t>(sizeof foreignPort));
  ASSERT_GT(foreignPort, 0);
  WriteAll(PortFile(), std::to_string(foreignPort) + "\n");
  VelTarvoClientSocket socket(PortFile().c_str());
  EXPECT_TRUE(FAILED(socket.OpenConnection()));
  EXPECT_FALSE(socket.IsOpen());

  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
}

}  // namespace
}  // namespace nettest
