// ControllerTest: the shared set-up of the listener controller's tests. Each test gets fresh
// directories (port files, requests, "QorTemp"), a client context, empty command registries and,
// on request, a running main controller. ControllerTest runs the controller on real sockets, with
// connectors played by VelTarvoClientSocket, for the tests where the socket is the point;
// FakeConnectionControllerTest gives every listener a FakeServerConnection instead, which the test
// plays and reads.
// Owned by the test that uses it. Thread-safety: the fixture belongs to the test's thread; the
// handler helpers may run on request-processor threads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "VelITarvoRequest.h"
#include "VelITarvoResponse.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoClientSocket.h"
#include "VelTarvoController.h"
#include "framework/scoped_env.h"
#include "framework/scoped_temp_dir.h"
#include "support/agent/fake_server_connection.h"
#include "support/files.h"
#include "support/os.h"
#include "support/wait.h"

namespace controller_test {

using test_support::FileExists;
using test_support::Gate;
using test_support::WaitUntil;

// What a scripted command does with its request and response.
using HandlerScript = std::function<HRESULT(VelITarvoRequest_var&, VelITarvoResponse_var&)>;

// Registers a handler for command in registry that runs script.
void RegisterScripted(const char* registry, const char* command, HandlerScript script);

// A script that writes a response document "<command>_Response.xml" into the request directory and
// reports success; calls counts the runs when given.
HandlerScript Answering(const std::string& command, std::atomic<int>* calls = nullptr);

// A script that keeps `content` as the answer of an internal request (preLoginEx, logout).
HandlerScript AnsweringWithContent(const std::string& content, std::atomic<int>* calls = nullptr);

// A connector on the listener that writes its port file at portFile.
class Connector {
 public:
  explicit Connector(const std::string& portFile) : socket_(portFile.c_str()) {}
  bool Open() { return SUCCEEDED(socket_.OpenConnection(5000)); }
  bool Send(const std::string& message) { return SUCCEEDED(socket_.Write(message.c_str())); }
  // The next message; false when none came within the time or the connection ended.
  bool Receive(std::string& message, int timeoutMs = 10000);
  void Close() { socket_.CloseConnection(); }

 private:
  VelTarvoClientSocket socket_;
};

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the main controller on context_ and waits for its port file.
  void StartMainListener();
  // StopMainController(true) and destruction, on a helper thread; false when it did not return
  // within the time.
  bool StopAndDestroy(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Writes a command document with the given attributes into requestDir_ and returns the thin
  // request that names it.
  std::string CommandRequest(const std::string& attributes, const std::string& body = "");
  // Sends thinRequest on a new connection, or on connector, and returns the reply ("" when none
  // came).
  std::string Exchange(const std::string& thinRequest);
  std::string Exchange(Connector& connector, const std::string& thinRequest);

  std::string PortFile() const { return test_support::JoinPath(portDir_, "vutengine.port"); }
  std::string ProcessIdFile() const {
    return test_support::JoinPath(portDir_, "vutengine.processid");
  }
  int PortInFile() const;
  std::string WorkingDirectory() const;

  ScopedTempDir temp_;
  std::string portDir_;
  std::string requestDir_;
  std::string tempDir_;
  std::unique_ptr<ScopedEnv> qorTemp_;
  VelTarvoClientContextAdapter* context_ = nullptr;  // the test's own reference
  VelTarvoController* controller_ = nullptr;
  int documents_ = 0;
};

// The listeners' connections are fakes: the main listener's is made first, then those of the
// secondaries it starts, in that order.
class FakeConnectionControllerTest : public ControllerTest {
 protected:
  using Fake = test_support::FakeServerConnection;

  // Starts the main controller and waits until it waits for its first request.
  void StartMainListener();
  // The main listener's connection (of the last StartMainListener).
  Fake& Main() { return *main_; }
  // Delivers thinRequest from the current client and returns the reply written to that client
  // ("" when none came, or it could not be delivered).
  std::string Exchange(const std::string& thinRequest);
  // Delivers message and waits until the listener has ended that iteration and waits for the next
  // request; false when it did not within the time.
  bool DeliverAndAwaitNextRead(const std::string& message);

  test_support::ScopedFakeConnections fakes_;
  QorVar<Fake> main_;
};

}  // namespace controller_test
