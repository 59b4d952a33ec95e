// VelTarvoConnectionFactory: the process-wide factory of server connections. GetConnectionFactory
// hands out the instance with a reference; DeleteConnectionFactory gives one back. A test may
// install a maker of its own, whose connections the factory then hands out instead of sockets.
// Thread-safety: all operations may be called from any thread.
#pragma once

#include <functional>

#include "QorUnicodeString.h"
#include "VelITarvoConnection.h"

class VelTarvoConnectionFactory {
 public:
  static VelTarvoConnectionFactory* GetConnectionFactory();
  static void DeleteConnectionFactory();

  // kind "SOCKET": *connection receives a new loopback server connection with one reference (the
  // caller's). Other kinds: E_INVALIDARG.
  HRESULT CreateConnectionObject(const QorUnicodeString& kind, VelITarvoConnection** connection);

  // Makes a connection with one reference (the caller's), or null when it cannot.
  using ConnectionMaker = std::function<VelITarvoConnection*()>;
  // Tests: while a maker is installed, kind "SOCKET" gives what it makes instead of a socket
  // connection (null from the maker: E_OUTOFMEMORY). An empty maker puts the sockets back. The
  // maker runs on the thread that asks for the connection.
  static void InstallConnectionMaker(ConnectionMaker maker);

 private:
  VelTarvoConnectionFactory() = default;
};
