// VelTarvoController: the listener's private working directory, "TARVOREQUEST_" and its port,
// under "TARVOREQUEST" in the framework's temporary directory.
#include <mutex>

#include "QorEnvironment.h"
#include "QorFiles.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoController.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoPath.h"
#include "VelTarvoPathUtils.h"

QorUnicodeString VelTarvoController::CreateTarvoRequestUniqueDirectory() {
  // The host may ask as soon as the port file is there, before the listener thread has taken
  // the port over from its connection; without a port there is no name yet (and none is kept).
  int listeningPort = _iPort;
  if (listeningPort <= 0 && _spiConnection) listeningPort = _spiConnection->GetPort();
  if (listeningPort <= 0) return QorUnicodeString();

  QorUnicodeString tempDir = QorGetOfficialVariable(veltarvo::kTempVariable);
  if (tempDir.IsEmpty()) return QorUnicodeString();

  const QorUnicodeString parent = QorJoinPath(tempDir, "TARVOREQUEST");
  if (!VelTarvoPathUtils::Exists(VelTarvoPath(parent))) {
    VelTarvoPathUtils::MakeDir(VelTarvoPath(parent));
  }

  QorUnicodeString port;
  port.BuildFromNum(listeningPort, "%d");
  const QorUnicodeString directory = QorJoinPath(parent, QorUnicodeString("TARVOREQUEST_") + port);
  VelTarvoPathUtils::MakeDir(VelTarvoPath(directory));
  return directory;
}

QorUnicodeString VelTarvoController::GetTarvoRequestUniqueDirectory() {
  // The listener thread makes it at start-up; the host's thread may ask for it (ForceLogout).
  std::lock_guard<std::mutex> lock(_StartupGuard);
  if (_TarvoRequestUniqueDirectory.IsEmpty()) {
    _TarvoRequestUniqueDirectory = CreateTarvoRequestUniqueDirectory();
  }
  return _TarvoRequestUniqueDirectory;
}

void VelTarvoController::RemoveTarvoRequestUniqueDirectory(VelTarvoClientTraceStep& step) {
  QorUnicodeString directory;
  {
    std::lock_guard<std::mutex> lock(_StartupGuard);
    directory = _TarvoRequestUniqueDirectory;
    _TarvoRequestUniqueDirectory = QorUnicodeString();
  }
  if (FAILED(VelTarvoPathUtils::RemoveDir(VelTarvoPath(directory)))) {
    step << " Failed to remove TARVOREQUEST Unique Directory : " << directory;
  }
}
