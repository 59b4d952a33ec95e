// The loopback server connection and the client socket on Winsock, over real sockets: a request
// and its reply, several clients served at once with each reply bound to its client, a blocked
// Read woken by CloseConnection, a port that no other socket may share, a port file in a
// directory held open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "VelITarvoConnection.h"
#include "VelTarvoClientSocket.h"
#include "VelTarvoConnectionFactory.h"
#include "VelTarvoDirectoryHandle.h"
#include "agent/agent_test_support.h"
#include "support/win32/wine_tcp_table.h"
#include "support/loopback.h"
#include "support/wait.h"

namespace {

// Plays both ends of the socket transport in one process. The fixture has a connection listening
// before a test body starts; clients get only the port file's path, so the file left by Connect is
// what leads them to the port. Requests pass from a client's Write to the connection's Read, and
// replies go back through the connection or through the handle it gives for the client just read.
// Two tests block a Read on a second thread and close from the first.
constexpr const char* kPortFile = "vutengine.port";

// Gives an empty handle when there is no factory or it cannot create the object, so callers check
// the handle before use.
VelITarvoConnection_var NewSocketConnection() {
  VelTarvoConnectionFactory* factory = VelTarvoConnectionFactory::GetConnectionFactory();
  VelITarvoConnection_var handle;
  VelITarvoConnection* created = nullptr;
  if (factory != nullptr && SUCCEEDED(factory->CreateConnectionObject("SOCKET", &created))) {
    handle.Attach(created);
  }
  // The factory goes before the connection is ever used, so a connection must not depend on the
  // factory that made it.
  VelTarvoConnectionFactory::DeleteConnectionFactory();
  return handle;
}

class Win32SocketConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(SUCCEEDED(VelTarvoDirectoryHandle::Open(
        dir_.path().c_str(), VelTarvoDirectoryHandle::Kind::kGiven, opened_)));
    connection_ = NewSocketConnection();
    ASSERT_TRUE(connection_);
    int lowest = test_support::FreePort();
    int highest = lowest + 200;
    // The port may be taken between FreePort and Connect, so Connect gets others to try: from
    // 50000, the range is 50000 to 50200. It must be set before Connect.
    connection_->SetPortRange(lowest, highest);
    ASSERT_TRUE(SUCCEEDED(connection_->Connect(kPortFile, opened_)));
    ASSERT_GT(connection_->GetPort(), 0);
  }
  // Runs even after a failed assertion in SetUp, when the handle may be empty. A test that closed
  // the connection itself makes this a second close.
  void TearDown() override {
    if (connection_) connection_->CloseConnection();
  }

  std::string PortFile() const { return dir_ / kPortFile; }

  // Members are destroyed in reverse order: the connection first, then the directory handle, then
  // the directory, and this one last.
  test_support::WineTcpTableStandIn wine_;
  agent_test::TempDir dir_;
  VelTarvoDirectoryHandle opened_;
  VelITarvoConnection_var connection_;
};

TEST_F(Win32SocketConnectionTest, ARequestIsReadAndItsReplyReachesTheClient) {
  VelTarvoClientSocket client(PortFile().c_str());
  ASSERT_TRUE(SUCCEEDED(client.OpenConnection(5000)));
  EXPECT_EQ(client.GetPort(), connection_->GetPort());
  ASSERT_TRUE(SUCCEEDED(client.Write("<request filename=\"Request.xml\"/>")));
  QorUnicodeString read;
  ASSERT_TRUE(SUCCEEDED(connection_->Read(read)));
  EXPECT_EQ(read.str(), "<request filename=\"Request.xml\"/>");
  ASSERT_TRUE(SUCCEEDED(connection_->Write("<response/>")));
  QorUnicodeString reply;
  ASSERT_TRUE(SUCCEEDED(client.Read(reply, 5000)));
  EXPECT_EQ(reply.str(), "<response/>");
}

TEST_F(Win32SocketConnectionTest, EachReplyGoesToTheClientItsRequestCameFrom) {
  VelTarvoClientSocket first(PortFile().c_str());
  VelTarvoClientSocket second(PortFile().c_str());
  ASSERT_TRUE(SUCCEEDED(first.OpenConnection(5000)));
  ASSERT_TRUE(SUCCEEDED(second.OpenConnection(5000)));
  ASSERT_TRUE(SUCCEEDED(first.Write("one")));
  ASSERT_TRUE(SUCCEEDED(second.Write("two")));
  // Either request may be read first, so the reply is built from the text just read: "one" must
  // come back to the first client as "one-reply". A handle bound to the wrong client would swap
  // the two.
  for (int i = 0; i < 2; ++i) {
    QorUnicodeString read;
    ASSERT_TRUE(SUCCEEDED(connection_->Read(read)));
    VelITarvoConnection_var bound;
    ASSERT_TRUE(SUCCEEDED(connection_->GetClientConnection(bound)));
    ASSERT_TRUE(SUCCEEDED(bound->Write(read.str() + "-reply")));
  }
  QorUnicodeString reply;
  ASSERT_TRUE(SUCCEEDED(first.Read(reply, 5000)));
  EXPECT_EQ(reply.str(), "one-reply");
  ASSERT_TRUE(SUCCEEDED(second.Read(reply, 5000)));
  EXPECT_EQ(reply.str(), "two-reply");
}

TEST_F(Win32SocketConnectionTest, CloseConnectionWakesABlockedRead) {
  // A client that is served but sends nothing keeps the Read waiting on the loop's sockets.
  VelTarvoClientSocket idle(PortFile().c_str());
  ASSERT_TRUE(SUCCEEDED(idle.OpenConnection(5000)));
  std::atomic<bool> returned{false};
  // Starts as S_OK, so the last check holds only if Read stored a failure. It is stored before the
  // flag is set.
  std::atomic<HRESULT> result{S_OK};
  std::thread reader([&] {
    QorUnicodeString message;
    result = connection_->Read(message);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the Read reach its wait
  EXPECT_FALSE(returned.load());
  connection_->CloseConnection();
  // EXPECT rather than ASSERT: returning here would destroy a thread that is still joinable, which
  // terminates the process.
  EXPECT_TRUE(test_support::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(5)));
  reader.join();
  EXPECT_TRUE(FAILED(result.load()));
  EXPECT_FALSE(connection_->IsOpen());
}

TEST_F(Win32SocketConnectionTest, AClientSocketsBlockedReadWakesOnItsClose) {
  VelTarvoClientSocket client(PortFile().c_str());
  ASSERT_TRUE(SUCCEEDED(client.OpenConnection(5000)));
  std::atomic<bool> returned{false};
  // Nothing is ever sent to this client, so no message can end the Read. Only its return matters;
  // the result is ignored.
  std::thread reader([&] {
    QorUnicodeString message;
    client.Read(message, -1);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  client.CloseConnection();
  EXPECT_TRUE(test_support::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(5)));
  reader.join();
}

TEST_F(Win32SocketConnectionTest, NoOtherSocketMayListenOnTheSamePort) {
  // Windows lets a second socket that asks for address reuse bind a port in use unless the first
  // took it for itself alone.
  const SOCKET squatter = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(squatter, INVALID_SOCKET);
  const BOOL on = TRUE;
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  const sockaddr_in address = test_support::LoopbackAddress(connection_->GetPort());
  EXPECT_NE(::bind(squatter, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::closesocket(squatter);
}

TEST_F(Win32SocketConnectionTest, TheNextConnectSkipsThePortInUse) {
  VelITarvoConnection_var other = NewSocketConnection();
  ASSERT_TRUE(other);
  // The range starts at the port already taken: if that is 50010, the second connection must land
  // on 50011 or above.
  int lowest = connection_->GetPort();
  int highest = lowest + 200;
  other->SetPortRange(lowest, highest);
  agent_test::TempDir otherDir;
  VelTarvoDirectoryHandle opened;
  ASSERT_TRUE(SUCCEEDED(VelTarvoDirectoryHandle::Open(
      otherDir.path().c_str(), VelTarvoDirectoryHandle::Kind::kGiven, opened)));
  ASSERT_TRUE(SUCCEEDED(other->Connect(kPortFile, opened)));
  EXPECT_GT(other->GetPort(), connection_->GetPort());
  other->CloseConnection();
}

}  // namespace
