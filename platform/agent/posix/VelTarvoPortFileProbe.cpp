// VelTarvoIsPortFileServed: the port file's port looked up among the listening sockets, by
// netlink socket diagnostics first and through /proc/net/tcp{,6} after that.
#include "VelTarvoPortFileProbe.h"

#include <string>
#include <vector>

#include "QorCheck.h"

#include "posix/VelTarvoSockDiag.h"
#include "src/VelTarvoPortFile.h"

namespace net = veltarvo_net;

bool VelTarvoIsPortFileServed(const QorUnicodeString& portFilePath) {
  int port = 0;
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
