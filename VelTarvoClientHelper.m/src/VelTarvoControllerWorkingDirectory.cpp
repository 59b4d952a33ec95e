// VelTarvoController: the listener's private working directory, "TARVOREQUEST_" and its port,
// under "TARVOREQUEST" in the framework's temporary directory. Each level is opened relative to
// the one above it, starting from "QorTemp" as the host opened and checked it, and the directory
// is used and removed through what was opened.
#include "QorCheck.h"
#include "QorEnvironment.h"
#include "QorFiles.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoControllerImpl.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoTraceChannels.h"

namespace {
constexpr char kParentName[] = "TARVOREQUEST";
}  // namespace

QorUnicodeString VelTarvoController::Impl::CreateTarvoRequestUniqueDirectory(
    VelTarvoDirectoryHandle& parent, VelTarvoDirectoryHandle& directory) {
  // The host may ask as soon as the port file is there, before the listener thread has taken
  // the port over from its connection; without a port there is no name yet (and none is kept).
  int listeningPort = _iPort;
  if (listeningPort <= 0 && _spiConnection) listeningPort = _spiConnection->GetPort();
  if (listeningPort <= 0) return QorUnicodeString();

  QorUnicodeString tempDir = QorGetOfficialVariable(veltarvo::kTempVariable);
  if (tempDir.IsEmpty()) return QorUnicodeString();

  QorUnicodeString port;
  port.BuildFromNum(listeningPort, "%d");
  const QorUnicodeString name = QorUnicodeString("TARVOREQUEST_") + port;
  VelTarvoDirectoryHandle temp;
  if (FAILED(VelTarvoDirectoryHandle::Open(tempDir, VelTarvoDirectoryHandle::Kind::kOwn, temp)) ||
      FAILED(temp.OpenSubdirectory(kParentName, true, parent)) ||
      FAILED(parent.OpenSubdirectory(name, true, directory))) {
    VelTarvoClientTraceStep step(gTraceDetails,
                                 "VelTarvoController::CreateTarvoRequestUniqueDirectory");
    step << " [ " << _ThreadName << " ] TARVOREQUEST Directory refused (" << QorGetLastErrorText()
         << ") : " << QorJoinPath(QorJoinPath(tempDir, kParentName), name);
    parent = VelTarvoDirectoryHandle();
    directory = VelTarvoDirectoryHandle();
    return QorUnicodeString();
  }
  return directory.Path();
}

QorUnicodeString VelTarvoController::Impl::GetTarvoRequestUniqueDirectory() {
  return GetTarvoRequestUniqueDirectoryHandle().Path();
}

VelTarvoDirectoryHandle VelTarvoController::Impl::GetTarvoRequestUniqueDirectoryHandle() {
  // The listener thread makes it at start-up; the host's thread may ask for it (ForceLogout).
  QorMutexLock lock(_StateGuard);
  if (_TarvoRequestUniqueDirectory.IsEmpty()) {
    _TarvoRequestUniqueDirectory =
        CreateTarvoRequestUniqueDirectory(_WorkingDirectoryParent, _WorkingDirectory);
  }
  return _WorkingDirectory;
}

void VelTarvoController::Impl::RemoveTarvoRequestUniqueDirectory(VelTarvoClientTraceStep& step) {
  QorUnicodeString directory;
  VelTarvoDirectoryHandle parent;
  {
    QorMutexLock lock(_StateGuard);
    directory = _TarvoRequestUniqueDirectory;
    parent = _WorkingDirectoryParent;
    _TarvoRequestUniqueDirectory = QorUnicodeString();
    _WorkingDirectory = VelTarvoDirectoryHandle();
    _WorkingDirectoryParent = VelTarvoDirectoryHandle();
  }
  QorUnicodeString parentPath;
  QorUnicodeString name;
  QorSplitPathEx(&directory, parentPath, name);
  if (directory.IsEmpty() || FAILED(parent.RemoveTree(name))) {
    step << " Failed to remove TARVOREQUEST Unique Directory : " << directory;
  }
}
