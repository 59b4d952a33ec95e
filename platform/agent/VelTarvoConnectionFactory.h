// VelTarvoConnectionFactory: the process-wide factory of server connections. GetConnectionFactory
// hands out the instance with a reference; DeleteConnectionFactory gives one back.
// Thread-safety: all operations may be called from any thread.
#pragma once

#include "QorUnicodeString.h"
#include "VelITarvoConnection.h"

class VelTarvoConnectionFactory {
 public:
  static VelTarvoConnectionFactory* GetConnectionFactory();
  static void DeleteConnectionFactory();

  // kind "SOCKET": *connection receives a new loopback server connection with one reference (the
  // caller's). Other kinds: E_INVALIDARG.
  HRESULT CreateConnectionObject(const QorUnicodeString& kind, VelITarvoConnection** connection);

 private:
  VelTarvoConnectionFactory() = default;
};
