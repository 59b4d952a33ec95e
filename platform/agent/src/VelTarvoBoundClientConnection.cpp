// VelTarvoBoundClientConnection: replies to one client of a server connection.
#include "src/VelTarvoBoundClientConnection.h"

VelTarvoBoundClientConnection::VelTarvoBoundClientConnection(
    VelITarvoConnection* server, std::shared_ptr<VelTarvoServerClient> client)
    : server_(server), client_(std::move(client)) {
  client_->RequestStarts();
}

VelTarvoBoundClientConnection::~VelTarvoBoundClientConnection() {
  client_->RequestEnds();
}

HRESULT VelTarvoBoundClientConnection::QueryInterface(const QorIID& iid, void** out) {
  return QorQueryInterface<VelTarvoBoundClientConnection, VelITarvoConnection>(this, iid, out);
}

void VelTarvoBoundClientConnection::SetPortRange(int&, int&) {}

HRESULT VelTarvoBoundClientConnection::Connect(const QorUnicodeString&,
                                               const VelTarvoDirectoryHandle&) {
  return E_FAIL;
}

int VelTarvoBoundClientConnection::GetPort() {
  return server_->GetPort();
}

HRESULT VelTarvoBoundClientConnection::Listen() {
  return E_FAIL;
}

HRESULT VelTarvoBoundClientConnection::Read(QorUnicodeString&) {
  return E_FAIL;
}

HRESULT VelTarvoBoundClientConnection::Write(const QorUnicodeString& message) {
  return client_->Send(message.view());
}

unsigned char VelTarvoBoundClientConnection::IsOpen() {
  return server_->IsOpen();
}

void VelTarvoBoundClientConnection::CloseConnection() {
  server_->CloseConnection();
}

HRESULT VelTarvoBoundClientConnection::GetClientConnection(VelITarvoConnection_var& client) {
  if (client_->HasEnded()) {
    client = nullptr;
    return E_FAIL;
  }
  client = this;
  return S_OK;
}
