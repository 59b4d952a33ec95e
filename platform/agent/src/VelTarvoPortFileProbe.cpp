// VelTarvoIsPortFileServed: the port a port file holds, looked up among the listening sockets by
// the leaf's VelTarvoIsPortServed.
#include "VelTarvoPortFileProbe.h"

#include <string>

#include "QorCheck.h"
#include "src/VelTarvoPortFile.h"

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
