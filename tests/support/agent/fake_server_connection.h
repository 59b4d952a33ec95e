// FakeServerConnection: a listener's server connection that the test plays. The test says what
// arrives (a message from the current client, a client that has gone, a client that hangs up) and
// the fake records what the listener does with it: every call in order, and each reply with the
// client it was meant for. Read and Listen block like the real ones until the test gives them
// something or the connection is closed, so a test waits for what it expects (WaitForReplies,
// WaitForReads) instead of sleeping and polling a socket.
//
// Clients are numbered from 1: the first Read takes client 1, each Listen the next one. Write goes
// to the current client; a handle of GetClientConnection to the client of the last successful
// Read. A reply to a client that has gone or hung up fails, as on a real socket. Connect takes the
// port given at construction and writes the port file like the real connection (the port and a
// line feed), so the listener's files and working directory are what they would be.
//
// Made by the test (or by ScopedFakeConnections for every connection the factory makes), held
// through reference-counted handles by the test and the listener.
// Thread-safety: every operation may be called from any thread; Read and Listen block only their
// caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QorBaseUnknown.h"
#include "VelITarvoConnection.h"
#include "support/wait.h"

namespace test_support {

class FakeServerConnection : public QorBaseUnknown, public VelITarvoConnection {
 public:
  explicit FakeServerConnection(int port) : port_(port) {}

  // --- What arrives: called by the test. ---
  // The next Read returns message, from the current client ("" is an empty message).
  void Deliver(const std::string& message);
  // The next Read fails: the current client has gone; replies to it fail from now on.
  void DropClient();
  // Replies to client fail from now on; its requests already read stay read.
  void HangUp(int client);
  // Connect fails from now on, writing no port file.
  void FailConnect();
  // Listen fails from now on, as on a broken server socket.
  void FailListen();
  // Connect waits at the gate once it has written the port file (and set the port).
  void HoldConnectAt(Gate* gate);

  // --- What the listener did. ---
  struct Reply {
    int client;
    std::string text;
    bool delivered;  // false: the client had gone, the write failed
  };
  // The calls in order: "SetPortRange <lowest> <highest>", "Connect <dir>/<name>", "Read",
  // "Listen", "Write", "Close".
  std::vector<std::string> Calls() const;
  std::vector<Reply> Replies() const;
  // The client that Read and Write use now (0 before the first Read).
  int CurrentClient() const;
  // True once count replies have been written (delivered or not) within the time.
  bool WaitForReplies(std::size_t count, std::chrono::milliseconds timeout = kGenerousWait);
  // True once Read has been entered count times (the listener waits for its count-th request)
  // within the time.
  bool WaitForReads(std::size_t count, std::chrono::milliseconds timeout = kGenerousWait);
  std::size_t ReadCount() const;
  // True once Listen has taken client or a later one (the current client is at least client)
  // within the time.
  bool WaitForCurrentClient(int client, std::chrono::milliseconds timeout = kGenerousWait);

  // --- VelITarvoConnection ---
  HRESULT QueryInterface(const QorIID& iid, void** out) override;
  void SetPortRange(int& lowest, int& highest) override;
  HRESULT Connect(const QorUnicodeString& portFileName,
                  const VelTarvoDirectoryHandle& portFileDir) override;
  int GetPort() override;
  HRESULT Listen() override;
  HRESULT Read(QorUnicodeString& message) override;
  HRESULT Write(const QorUnicodeString& message) override;
  unsigned char IsOpen() override;
  void CloseConnection() override;
  HRESULT GetClientConnection(VelITarvoConnection_var& client) override;

  // A reply meant for client; what a client-bound handle's Write does.
  HRESULT WriteTo(int client, const QorUnicodeString& message);

 private:
  // What the next Read finds.
  struct Arrival {
    bool clientGone;
    std::string message;
  };

  bool WaitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
               const std::function<bool()>& condition);

  const int port_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // any change below
  // Protected by mutex_:
  std::vector<std::string> calls_;
  std::vector<Reply> replies_;
  std::deque<Arrival> arrivals_;
  std::set<int> gone_;  // clients whose replies fail
  int current_ = 0;     // the client of Read and Write
  int lastRead_ = 0;    // the client of the last successful Read
  std::size_t reads_ = 0;
  bool connected_ = false;
  bool closed_ = false;
  bool failConnect_ = false;
  bool failListen_ = false;
  Gate* connectGate_ = nullptr;
};

// While it lives, every connection that VelTarvoConnectionFactory makes is a new fake, with the
// ports basePort, basePort + 1, ... in the order they are made (a listener's, then its secondaries'
// in the order they start).
// Thread-safety: At may be called from any thread; construct and destroy on the test's thread.
class ScopedFakeConnections {
 public:
  explicit ScopedFakeConnections(int basePort = 7100);
  ~ScopedFakeConnections();
  ScopedFakeConnections(const ScopedFakeConnections&) = delete;
  ScopedFakeConnections& operator=(const ScopedFakeConnections&) = delete;

  // The index-th connection made (0: the first); waits (bounded) until it has been made; null
  // when it was not made in time.
  QorVar<FakeServerConnection> At(std::size_t index,
                                  std::chrono::milliseconds timeout = kGenerousWait);
  std::size_t Made() const;
  // Runs prepare on each connection made from now on, before it is handed out (on the thread
  // that asks the factory).
  void PrepareEach(std::function<void(FakeServerConnection&)> prepare);

 private:
  const int basePort_;
  mutable std::mutex mutex_;
  std::condition_variable made_;
  // Protected by mutex_:
  std::vector<QorVar<FakeServerConnection>> connections_;
  std::function<void(FakeServerConnection&)> prepare_;
};

}  // namespace test_support
