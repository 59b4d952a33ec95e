// VelTarvoIsPortFileServed: the port file's port looked up among the listening sockets, by
// netlink socket diagnostics first and through /proc/net/tcp{,6} after that.
#include "VelTarvoPortFileProbe.h"

#include <vector>

#include "posix/VelTarvoSockDiag.h"
#include "src/VelTarvoPortFile.h"

bool VelTarvoIsPortFileServed(const QorUnicodeString& portFilePath) {
  int port = 0;
  if (portFilePath.IsEmpty() || FAILED(VelTarvoReadPortFile(portFilePath.str(), port))) {
    return false;
  }
  std::vector<VelTarvoTcpRow> rows;
  if (!VelTarvoSockDiagDump(1u << kVelTarvoTcpListen, rows)) {
    rows.clear();
    if (!VelTarvoProcNetTcpRows(rows)) return true;
  }
  for (const VelTarvoTcpRow& row : rows) {
    if (row.state == kVelTarvoTcpListen && row.local.port == port) return true;
  }
  return false;
}
