// VelTarvoIsPortServed: the port looked up among the listening sockets, by netlink socket
// diagnostics first and through /proc/net/tcp{,6} after that.
#include "VelTarvoPortFileProbe.h"

#include <string>
#include <vector>

#include "posix/VelTarvoSockDiag.h"

namespace net = veltarvo_net;

bool VelTarvoIsPortServed(int port) {
  const net::SocketTableCalls& calls = VelTarvoSocketTableCalls();
  std::vector<net::TcpRow> rows;
  if (!net::SockDiagDump(calls, 1u << net::kTcpListen, rows)) {
    rows.clear();
    if (!net::ProcNetTcpRows(calls, rows)) return true;
  }
  for (const net::TcpRow& row : rows) {
    if (row.state == net::kTcpListen && row.local.port == port) return true;
  }
  return false;
}
