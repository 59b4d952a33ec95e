// VelTarvoController: the listener's private working directory, "TARVOREQUEST_" and its port,
// under "TARVOREQUEST" in the framework's temporary directory.
#include <mutex>

#include "QorEnvironment.h"
#include "VelTarvoController.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoControllerStartupGuard.h"
#include "VelTarvoControllerTexts.h"
#include "VelTarvoPath.h"
#include "VelTarvoPathUtils.h"

QorUnicodeString VelTarvoController::CreateTarvoRequestUniqueDirectory() {
  QorUnicodeString tempDir = QorGetOfficialVariable(veltarvo::kTempVariable);
  if (tempDir.IsEmpty()) return QorUnicodeString();

  QorUnicodeString parent;
  veltarvo::JoinPath(tempDir, "TARVOREQUEST", parent);
  if (!VelTarvoPathUtils::Exists(VelTarvoPath(parent))) {
    VelTarvoPathUtils::MakeDir(VelTarvoPath(parent));
  }
  if (parent.IsEmpty()) return QorUnicodeString();

  QorUnicodeString port;
  port.BuildFromNum(_iPort, "%d");
  QorUnicodeString directory;
  veltarvo::JoinPath(parent, QorUnicodeString("TARVOREQUEST_") + port, directory);
  VelTarvoPathUtils::MakeDir(VelTarvoPath(directory));
  return directory;
}

QorUnicodeString VelTarvoController::GetTarvoRequestUniqueDirectory() {
  // The listener thread makes it at start-up; the host's thread may ask for it (ForceLogout).
  std::lock_guard<std::mutex> lock(veltarvo::ControllerStartupGuard());
  if (_TarvoRequestUniqueDirectory.IsEmpty()) {
    _TarvoRequestUniqueDirectory = CreateTarvoRequestUniqueDirectory();
  }
  return _TarvoRequestUniqueDirectory;
}
