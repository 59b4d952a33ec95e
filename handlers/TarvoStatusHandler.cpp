#include "TarvoStatusHandler.h"

#include <cctype>
#include <string>

#include "QorFiles.h"
#include "TarvoProcessId.h"
#include "VelTarvoCmdHdlrFactory.h"
#include "VelTarvoDirectoryHandle.h"

namespace {

// Far more than a port file holds.
constexpr std::size_t kMaxPortFileBytes = 4096;

// The port of the listener whose port-file directory is dir (the very directory the agent opened,
// when it is the agent's own); empty when its file is unreadable.
std::string ListenerPort(const QorUnicodeString& dir) {
  if (dir.IsEmpty()) return "";
  VelTarvoDirectoryHandle opened;
  std::string text;
  if (FAILED(VelTarvoDirectoryHandle::Open(dir, VelTarvoDirectoryHandle::Kind::kGiven, opened)) ||
      FAILED(opened.ReadFile("vutengine.port", kMaxPortFileBytes, text))) {
    return "";
  }
  std::string digits;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    digits += c;
  }
  return digits;
}

}  // namespace

HRESULT TarvoStatusHandler::Run() {
  QorUnicodeString portFileDir;
  QorUnicodeString integration;
  if (_spiClientContext) {
    portFileDir = _spiClientContext->GetPortFileDirPath();
    integration = _spiClientContext->GetIntegrationName();
  }
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                 options().startTime);
  return Answer({{"port", ListenerPort(portFileDir)},
                 {"pid", std::to_string(TarvoProcessId())},
                 {"cse", integration},
                 {"registry", VelTarvoCmdHdlrFactory::GetThreadRegistry()},
                 {"uptime", std::to_string(uptime.count())}});
}
