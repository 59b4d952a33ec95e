// VelTarvoIsPortServed on Windows: the port looked up among the listening sockets of the
// system's TCP table.
#include "VelTarvoPortFileProbe.h"

#include <string>
#include <vector>

#include "win32/VelTarvoOwnerLookup.h"

namespace net = veltarvo_net;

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
