// VelTarvoSocketConnection: the loopback TCP server connection behind VelITarvoConnection (kind
// "SOCKET"), made by VelTarvoConnectionFactory; see VelITarvoConnection.h for what it promises.
// Each Connect makes a readiness loop (VelTarvoClientLoop: the listening socket and every client
// accepted on it), which the thread inside Read or Listen shares with the connection, so
// CloseConnection never closes a socket under a waiting thread.
// Thread-safety: as VelITarvoConnection; the members below are guarded by mutex_ as marked.
#pragma once

#include <atomic>
#include <memory>

#include "QorBaseUnknown.h"
#include "QorMutex.h"
#include "VelITarvoConnection.h"
#include "src/VelTarvoClientLimits.h"
#include "src/VelTarvoClientLoop.h"
#include "src/VelTarvoServerClient.h"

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

  // The limits from the next Connect on (from the environment by default; tests).
  void SetClientLimits(const VelTarvoClientLimits& limits);

 protected:
  ~VelTarvoSocketConnection() override;

 private:
  QorMutex mutex_;
  int lowest_ QOR_GUARDED_BY(mutex_) = 0;
  int highest_ QOR_GUARDED_BY(mutex_) = 0;
  VelTarvoClientLimits limits_ QOR_GUARDED_BY(mutex_) = VelTarvoClientLimits::FromEnvironment();
  // Null before Connect and after closing.
  std::shared_ptr<VelTarvoClientLoop> loop_ QOR_GUARDED_BY(mutex_);
  // The client of the last successful Read.
  std::shared_ptr<VelTarvoServerClient> lastRead_ QOR_GUARDED_BY(mutex_);
  std::atomic<int> port_{0};
};
