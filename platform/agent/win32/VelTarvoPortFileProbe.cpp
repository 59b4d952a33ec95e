// VelTarvoIsPortFileServed on Windows: the port file's port looked up among the listening sockets
// of the system's TCP table.
#include "VelTarvoPortFileProbe.h"

#include <string>
#include <vector>

#include "QorCheck.h"
#include "src/VelTarvoPortFile.h"
#include "win32/VelTarvoOwnerLookup.h"

namespace net = veltarvo_net;

bool VelTarvoIsPortFileServed(const QorUnicodeString& portFilePath) {
  int port = 0;
  QorKeepLastError keep;
  if (portFilePath.IsEmpty() || FAILED(VelTarvoReadPortFile(portFilePath.str(), port))) {
    return false;
  }
  return VelTarvoIsPortServed(port);
}

bool VelTarvoIsPortFileServed(const VelTarvoDirectoryHandle& dir, const QorUnicodeString& name) {
  std::string text;
  int port = 0;
  // Far more than a port file holds.
  constexpr std::size_t kMaxPortFileBytes = 64;
  QorKeepLastError keep;
  if (FAILED(dir.ReadFile(name, kMaxPortFileBytes, text)) || !VelTarvoParsePortText(text, port)) {
    return false;
  }
  return VelTarvoIsPortServed(port);
}

bool VelTarvoIsPortServed(int port) {
  const net::OwnerLookupCalls calls = VelTarvoOwnerLookupCalls();
  std::vector<net::TcpRow> rows;
  std::string why;
  // Fails closed: a table that cannot be read counts the port as served.
  if (!net::ReadOwnedTcpRows(calls, net::TcpRows::kListeners, rows, why)) return true;
  for (const net::TcpRow& row : rows) {
    if (row.state == net::kTcpListen && row.local.port == port) return true;
  }
  return false;
}
