// VelTarvoSocketConnection: the loopback TCP server connection behind VelITarvoConnection (kind
// "SOCKET"), made by VelTarvoConnectionFactory; see VelITarvoConnection.h for what it promises.
// Each Connect makes a session (listening socket and wake-up descriptor) that the threads inside
// Read or Listen share, so CloseConnection never closes a descriptor under a waiting thread: it
// shuts the sockets down and signals the wake-up, and the descriptors close with the last user.
// Thread-safety: as VelITarvoConnection; the members below are guarded by mutex_.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "QorBaseUnknown.h"
#include "VelITarvoConnection.h"
#include "posix/VelTarvoServerClient.h"
#include "posix/VelTarvoSysCalls.h"
#include "src/VelTarvoClientLimits.h"

class VelTarvoSocketConnection : public QorBaseUnknown, public VelITarvoConnection {
 public:
  VelTarvoSocketConnection() = default;

  // QorIUnknown
  HRESULT QueryInterface(const QorIID& iid, void** out) override;

  // VelITarvoConnection
  void SetPortRange(int& lowest, int& highest) override;
  HRESULT Connect(const QorUnicodeString& portFileName,
                  const VelTarvoDirectoryHandle& portFileDir) override;
  int GetPort() override { return port_.load(std::memory_order_acquire); }
  HRESULT Listen() override;
  HRESULT Read(QorUnicodeString& message) override;
  HRESULT Write(const QorUnicodeString& message) override;
  unsigned char IsOpen() override;
  void CloseConnection() override;
  HRESULT GetClientConnection(VelITarvoConnection_var& client) override;

  // The limits for clients accepted from now on (from the environment by default; tests).
  void SetClientLimits(const VelTarvoClientLimits& limits);

 protected:
  ~VelTarvoSocketConnection() override;

 private:
  struct Session {
    QorFd listenFd;
    QorFd wakeFd;  // eventfd, readable once the session is closed
    std::atomic<bool> closed{false};
  };

  // Waits for the next client of the same user and makes it the current one.
  HRESULT AcceptNext(const std::shared_ptr<Session>& session,
                     std::shared_ptr<VelTarvoServerClient>& accepted);
  // Ends client and forgets it if it is still the current one.
  void DropClient(const std::shared_ptr<VelTarvoServerClient>& client);
  // A client whose stream has ended: forgotten as the current one, ended once its running
  // requests are over (or when the connection closes).
  void LetFinish(const std::shared_ptr<VelTarvoServerClient>& client);
  void Forget(const std::shared_ptr<VelTarvoServerClient>& client);

  std::mutex mutex_;
  int lowest_ = 0;
  int highest_ = 0;
  VelTarvoClientLimits limits_ = VelTarvoClientLimits::FromEnvironment();
  std::shared_ptr<Session> session_;                // null before Connect and after closing
  std::shared_ptr<VelTarvoServerClient> client_;    // the current client
  std::shared_ptr<VelTarvoServerClient> lastRead_;  // the client of the last successful Read
  // Clients read to the end of their stream whose replies are still owed, for CloseConnection.
  std::vector<std::weak_ptr<VelTarvoServerClient>> finishing_;
  std::atomic<int> port_{0};
};
