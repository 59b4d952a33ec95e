// FakeServerConnection and the factory's maker that hands them out.
#include "support/agent/fake_server_connection.h"

#include <string>
#include <utility>

#include "VelTarvoConnectionFactory.h"

namespace test_support {
namespace {

// A handle bound to one client: its Write goes to that client only; the rest acts on the server
// connection, as GetClientConnection promises.
class ClientBoundHandle : public QorBaseUnknown, public VelITarvoConnection {
 public:
  ClientBoundHandle(QorVar<FakeServerConnection> server, int client)
      : server_(std::move(server)), client_(client) {}
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<ClientBoundHandle, VelITarvoConnection>(this, iid, out);
  }
  void SetPortRange(int&, int&) override {}
  // Connect, Listen and Read are the server connection's business: through a client's handle they
  // fail at once and leave no entry in the server's recorded calls.
  HRESULT Connect(const QorUnicodeString&, const VelTarvoDirectoryHandle&) override {
    return E_FAIL;
  }
  int GetPort() override { return server_->GetPort(); }
  HRESULT Listen() override { return E_FAIL; }
  HRESULT Read(QorUnicodeString&) override { return E_FAIL; }
  HRESULT Write(const QorUnicodeString& message) override {
    return server_->WriteTo(client_, message);
  }
  unsigned char IsOpen() override { return server_->IsOpen(); }
  void CloseConnection() override { server_->CloseConnection(); }
  HRESULT GetClientConnection(VelITarvoConnection_var& client) override {
    client = static_cast<VelITarvoConnection*>(this);
    return S_OK;
  }

 private:
  QorVar<FakeServerConnection> server_;
  const int client_;
};

}  // namespace

void FakeServerConnection::Deliver(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  arrivals_.push_back(Arrival{false, message});
  changed_.notify_all();
}

void FakeServerConnection::DropClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Queued behind the messages already delivered, so those are read first: after Deliver("a") and
  // DropClient(), one Read returns "a" and the next one fails.
  arrivals_.push_back(Arrival{true, ""});
  changed_.notify_all();
}

// Takes effect at once, without a Read, and also for a client number that Listen has yet to reach,
// because gone_ is never cleared. No wait condition looks at gone_, so there is no notification.
void FakeServerConnection::HangUp(int client) {
  std::lock_guard<std::mutex> lock(mutex_);
  gone_.insert(client);
}

void FakeServerConnection::FailConnect() {
  std::lock_guard<std::mutex> lock(mutex_);
  failConnect_ = true;
}

void FakeServerConnection::FailListen() {
  std::lock_guard<std::mutex> lock(mutex_);
  failListen_ = true;
}

void FakeServerConnection::HoldConnectAt(Gate* gate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The gate is not owned: it must outlive any Connect that may wait at it.
  connectGate_ = gate;
}

std::vector<std::string> FakeServerConnection::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<FakeServerConnection::Reply> FakeServerConnection::Replies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replies_;
}

int FakeServerConnection::CurrentClient() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

std::size_t FakeServerConnection::ReadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

// Expects lock to hold mutex_. The condition is tested before waiting and after each wake-up, with
// the mutex held, so a state reached before the call returns true at once and a wake-up for
// another change does no harm.
bool FakeServerConnection::WaitFor(std::unique_lock<std::mutex>& lock,
                                   std::chrono::milliseconds timeout,
                                   const std::function<bool()>& condition) {
  return changed_.wait_for(lock, timeout, condition);
}

bool FakeServerConnection::WaitForReplies(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitFor(lock, timeout, [&] { return replies_.size() >= count; });
}

bool FakeServerConnection::WaitForReads(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitFor(lock, timeout, [&] { return reads_ >= count; });
}

bool FakeServerConnection::WaitForCurrentClient(int client, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitFor(lock, timeout, [&] { return current_ >= client; });
}

HRESULT FakeServerConnection::QueryInterface(const QorIID& iid, void** out) {
  return QorQueryInterface<FakeServerConnection, VelITarvoConnection>(this, iid, out);
}

void FakeServerConnection::SetPortRange(int& lowest, int& highest) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("SetPortRange " + std::to_string(lowest) + " " + std::to_string(highest));
}

// The attempt is recorded before the failure check, so a refused Connect still shows in Calls(). A
// closed connection cannot be connected again, since closed_ is never reset.
HRESULT FakeServerConnection::Connect(const QorUnicodeString& portFileName,
                                      const VelTarvoDirectoryHandle& portFileDir) {
  const std::string path = portFileDir.PathOf(portFileName).str();
  Gate* gate = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("Connect " + path);
    if (failConnect_ || closed_) return E_FAIL;
    connected_ = true;
    gate = connectGate_;
  }
  portFileDir.ReplaceFile(portFileName, std::to_string(port_) + "\n");
  // The wait happens outside mutex_, so while Connect is held the test can still call the fake;
  // GetPort already returns the port and the port file has been written.
  if (gate) gate->Wait();
  return S_OK;
}

int FakeServerConnection::GetPort() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_ ? port_ : 0;
}

// A failing Listen is recorded but keeps the current client. A successful one moves from client 1
// to client 2, say, and from then on a handle still bound to client 1 gets E_FAIL from Write.
HRESULT FakeServerConnection::Listen() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("Listen");
  if (closed_ || failListen_) return E_FAIL;
  gone_.insert(current_);  // the client before is dropped
  ++current_;
  changed_.notify_all();
  return S_OK;
}

HRESULT FakeServerConnection::Read(QorUnicodeString& message) {
  std::unique_lock<std::mutex> lock(mutex_);
  calls_.push_back("Read");
  // Counted before blocking, so WaitForReads(1) returns while the first Read is still waiting for
  // its message.
  ++reads_;
  changed_.notify_all();
  if (current_ == 0) current_ = 1;  // the first Read accepts the first client
  changed_.wait(lock, [this] { return closed_ || !arrivals_.empty(); });
  // Closing wins over queued arrivals: messages not yet read when the connection closes are never
  // returned.
  if (closed_) return E_FAIL;
  const Arrival arrival = arrivals_.front();
  arrivals_.pop_front();
  if (arrival.clientGone) {
    gone_.insert(current_);
    return E_FAIL;
  }
  // Arrivals carry no client number; a message belongs to whoever is current when it is read.
  // lastRead_ keeps that number for GetClientConnection even after Listen has moved current_ on.
  lastRead_ = current_;
  message = arrival.message;
  return S_OK;
}

// CurrentClient releases mutex_ before WriteTo takes it again; the mutex is not recursive, so
// holding it across both would deadlock.
HRESULT FakeServerConnection::Write(const QorUnicodeString& message) {
  return WriteTo(CurrentClient(), message);
}

HRESULT FakeServerConnection::WriteTo(int client, const QorUnicodeString& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("Write");
  // Client 0 means that no client has been accepted yet, so a Write before the first Read is
  // recorded as not delivered and fails.
  const bool delivered = client > 0 && !closed_ && gone_.count(client) == 0;
  replies_.push_back(Reply{client, message.str(), delivered});
  changed_.notify_all();
  return delivered ? S_OK : E_FAIL;
}

unsigned char FakeServerConnection::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_ && !closed_ ? 1 : 0;
}

void FakeServerConnection::CloseConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("Close");
  closed_ = true;
  // Wakes a Read that is blocked, which then returns E_FAIL.
  changed_.notify_all();
}

HRESULT FakeServerConnection::GetClientConnection(VelITarvoConnection_var& client) {
  int bound = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bound = lastRead_;
  }
  // Fails until a Read has succeeded. With messages read from client 1 and then, after Listen,
  // from client 2, handles made after each Read stay bound to 1 and 2 respectively.
  if (bound == 0) return E_FAIL;
  QorVar<FakeServerConnection> self(this);
  auto* handle = new ClientBoundHandle(self, bound);
  client = static_cast<VelITarvoConnection*>(handle);
  // Drops the creation reference, leaving the handle to client.
  handle->Release();
  return S_OK;
}

ScopedFakeConnections::ScopedFakeConnections(int basePort) : basePort_(basePort) {
  // The whole maker runs under mutex_, so the number of connections made gives distinct ports:
  // with base 7100 the third gets 7102. It captures this, which is why the destructor has to
  // replace it.
  VelTarvoConnectionFactory::InstallConnectionMaker([this]() -> VelITarvoConnection* {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* made = new FakeServerConnection(basePort_ + static_cast<int>(connections_.size()));
    // Runs before the connection enters the list, so At never returns an unprepared one. prepare_
    // must not call At, Made or PrepareEach, which would lock mutex_ a second time.
    if (prepare_) prepare_(*made);
    connections_.emplace_back(made);  // the list's own reference
    made_.notify_all();
    return made;  // the creation reference, the caller's
  });
}

ScopedFakeConnections::~ScopedFakeConnections() {
  VelTarvoConnectionFactory::InstallConnectionMaker({});
}

QorVar<FakeServerConnection> ScopedFakeConnections::At(std::size_t index,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Index 1 needs two connections, hence the strict comparison.
  if (!made_.wait_for(lock, timeout, [&] { return connections_.size() > index; })) return {};
  return connections_[index];
}

void ScopedFakeConnections::PrepareEach(std::function<void(FakeServerConnection&)> prepare) {
  std::lock_guard<std::mutex> lock(mutex_);
  prepare_ = std::move(prepare);
}

std::size_t ScopedFakeConnections::Made() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

}  // namespace test_support
