// VelTarvoBoundClientConnection: the handle that VelTarvoSocketConnection::GetClientConnection
// gives out, bound to one accepted client: a reply written through it reaches that client or
// fails, and never reaches a client accepted later. Closing and IsOpen act on the server
// connection, which the handle keeps alive; Read, Listen and Connect fail. The handle counts as
// one running request of its client for as long as it lives (the request processor holds it).
// Thread-safety: any thread; writes are serialised with the connection's other writers.
#pragma once

#include <memory>

#include "QorBaseUnknown.h"
#include "VelITarvoConnection.h"
#include "src/VelTarvoServerClient.h"

class VelTarvoBoundClientConnection : public QorBaseUnknown, public VelITarvoConnection {
 public:
  VelTarvoBoundClientConnection(VelITarvoConnection* server,
                                std::shared_ptr<VelTarvoServerClient> client);

  // QorIUnknown
  HRESULT QueryInterface(const QorIID& iid, void** out) override;

  // VelITarvoConnection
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

 protected:
  ~VelTarvoBoundClientConnection() override;

 private:
  const VelITarvoConnection_var server_;
  const std::shared_ptr<VelTarvoServerClient> client_;
};
