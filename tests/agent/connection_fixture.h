// A server connection made by the factory, connected in a temporary directory, and a thread that
// runs one blocking call on it, for the connection tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "VelITarvoConnection.h"
#include "VelTarvoConnectionFactory.h"
#include "agent/net_fixture.h"

namespace nettest {

inline constexpr const char* kPortFileName = "vutengine.port";

// A new connection of kind "SOCKET", owned by the handle.
VelITarvoConnection_var NewSocketConnection();

// The directory at path, opened for a port file (none open when it cannot be).
inline VelTarvoDirectoryHandle OpenedDir(const std::string& path) {
  VelTarvoDirectoryHandle dir;
  VelTarvoDirectoryHandle::Open(path.c_str(), VelTarvoDirectoryHandle::Kind::kGiven, dir);
  return dir;
}

// Runs call on its own thread. If it has not finished when the object goes, the connection is
// closed first so that the thread can end.
class BlockingCall {
 public:
  BlockingCall(VelITarvoConnection_var connection, std::function<HRESULT()> call);
  ~BlockingCall();
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;
  // True once the call has returned (within timeoutMs).
  bool Finished(int timeoutMs = 10000);
  HRESULT result() const { return result_.load(); }

 private:
  VelITarvoConnection_var connection_;
  std::atomic<bool> done_{false};
  std::atomic<HRESULT> result_{S_OK};
  std::thread thread_;
};

// A Read on its own thread; message() is valid once Finished().
class BlockingRead {
 public:
  explicit BlockingRead(const VelITarvoConnection_var& connection)
      : call_(connection, [this, connection]() { return connection->Read(message_); }) {}
  bool Finished(int timeoutMs = 10000) { return call_.Finished(timeoutMs); }
  HRESULT result() const { return call_.result(); }
  const QorUnicodeString& message() const { return message_; }

 private:
  QorUnicodeString message_;
  BlockingCall call_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { connection_ = NewSocketConnection(); }
  void TearDown() override {
    if (connection_) connection_->CloseConnection();
  }
  // Connects on the first free port counting up from a port that was free a moment ago.
  void ConnectAnywhere() {
    int lowest = FreePort();
    int highest = lowest + 200;
    connection_->SetPortRange(lowest, highest);
    ASSERT_TRUE(SUCCEEDED(connection_->Connect(kPortFileName, OpenedDir(dir_.path()))));
    ASSERT_GT(connection_->GetPort(), 0);
  }
  int port() { return connection_->GetPort(); }
  // client sends request and the connection reads it: client is the current client from now on.
  void ReadRequestOf(RawClient& client, const std::string& request) {
    ASSERT_TRUE(client.SendFrame(request));
    QorUnicodeString message;
    ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
  }
  // Once the current client is lost: a new client's message is read after Listen has taken it.
  void ExpectTheNextClientIsServed() {
    RawClient next(port());
    ExpectServedAfterListen(next, "next");
  }
  // client, waiting behind the current client, sends request: Listen takes it and its request is
  // read.
  void ExpectServedAfterListen(RawClient& client, const std::string& request) {
    ASSERT_TRUE(client.SendFrame(request));
    ASSERT_TRUE(SUCCEEDED(connection_->Listen()));
    QorUnicodeString message;
    ASSERT_TRUE(SUCCEEDED(connection_->Read(message)));
    EXPECT_EQ(message.str(), request);
  }

  TempDir dir_;
  VelITarvoConnection_var connection_;
};

}  // namespace nettest
