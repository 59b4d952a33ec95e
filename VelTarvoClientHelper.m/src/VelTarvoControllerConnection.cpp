// VelTarvoController: the server connection, its port range, its port file and the clean-up that
// closes it and deletes the port and process-id files.
#include <string>

#include "QorCheck.h"
#include "QorFiles.h"
#include "VelTarvoConnectionFactory.h"
#include "VelTarvoConsole.h"
#include "VelTarvoControllerImpl.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoListenFailure.h"
#include "VelTarvoResourceRecord.h"
#include "VelTarvoTraceChannels.h"

namespace {
constexpr int kDefaultLowestPort = 2000;
constexpr int kDefaultHighestPort = 5000;
}  // namespace

HRESULT VelTarvoController::Impl::CreateConnectionAndListen() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::CreateConnectionAndListen");
  if (!_spiClientContext) {
    step << veltarvo::kInvalidArguments;
    return E_INVALIDARG;
  }
  HRESULT hr = GetConnection();
  const VelITarvoConnection_var connection = Connection();
  if (FAILED(hr) || !connection) {
    step << " Socket Connection : Failed in GetConnection.";
    return E_FAIL;
  }
  InitializeConnection();

  QorUnicodeString portFileDir = _spiClientContext->GetPortFileDirPath();
  _PortFilePath = QorJoinPath(portFileDir, veltarvo::kPortFileName);
  step << " [ " << _ThreadName << " ] Port File Path = " << _PortFilePath;
  _ProcessIdFilePath = QorJoinPath(portFileDir, veltarvo::kProcessIdFileName);
  step << " [ " << _ThreadName << " ] Process ID File Path = " << _ProcessIdFilePath;
  if (FAILED(OpenPortFileDirectory(portFileDir))) {
    step << " [ " << _ThreadName << " ] Port File Directory refused (" << QorGetLastErrorText()
         << ") : " << portFileDir;
    step << " Socket Connection : Failed in Connect.";
    connection->CloseConnection();
    return E_FAIL;
  }

  step << " [ " << _ThreadName << " ] Create Server Socket and accept Client Socket connection...";
  hr = connection->Connect(veltarvo::kPortFileName, _PortFileDirectory);
  if (FAILED(hr)) {
    step << " Socket Connection : Failed in Connect.";
    connection->CloseConnection();
    return E_FAIL;
  }

  _PortFileStamp = _PortFileDirectory.FileStamp(veltarvo::kPortFileName);
  // A secondary's port file lies in a connector's directory: recorded, so that a host starting
  // after a hard kill of this process can clear it.
  if (!_bNamedAsMain && !_PortFileStamp.IsEmpty()) {
    VelTarvoResourceRecordAddPortFile(_PortFileDirectory, veltarvo::kPortFileName,
                                      _PortFileStamp.str());
  }
  const int port = connection->GetPort();
  bool stopRequested = false;
  {
    QorMutexLock lock(_StateGuard);
    _iPort = port;
    stopRequested = _Controller.IsStopRequested();
  }
  // The destructor may have closed the connection before Connect opened it again: close it now, so
  // that the first Read fails at once.
  if (stopRequested) connection->CloseConnection();

  step << " [ " << _ThreadName
       << " ] Created Server Socket and Listening on port written in file : " << _PortFilePath
       << " | Port = " << port;
  VelTarvoConsoleWrite("\n [" + VelTarvoConsoleValue(_ThreadName) +
                       "] Created Server Socket and Listening on port written in file : " +
                       VelTarvoConsoleValue(_PortFilePath) + " | Port =  " + std::to_string(port) +
                       " \n");
  return hr;
}

HRESULT VelTarvoController::Impl::OpenPortFileDirectory(const QorUnicodeString& portFileDir) {
  // A secondary's directory was opened and checked by the main listener, which claimed it; the
  // main listener's is the agent's own, opened once by its host (the very handle is found again).
  if (_PortFileDirClaim.IsHeld()) {
    _PortFileDirectory = _PortFileDirClaim.Directory();
    return S_OK;
  }
  const VelTarvoDirectoryHandle::Kind kind =
      _bNamedAsMain ? VelTarvoDirectoryHandle::Kind::kOwn : VelTarvoDirectoryHandle::Kind::kGiven;
  const HRESULT hr = VelTarvoDirectoryHandle::Open(portFileDir, kind, _PortFileDirectory);
  if (FAILED(hr))
    VelTarvoRecordListenFailure(VelTarvoListenFailure::kPortFile, QorGetLastErrorText());
  return hr;
}

HRESULT VelTarvoController::Impl::GetConnection() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::GetConnection");
  VelTarvoConnectionFactory* factory = VelTarvoConnectionFactory::GetConnectionFactory();
  if (!factory) {
    step << " Failed in VelTarvoConnectionFactory::GetConnectionFactory";
    return E_FAIL;
  }
  VelITarvoConnection* connection = nullptr;
  HRESULT hr = factory->CreateConnectionObject(veltarvo::kConnectionKind, &connection);
  if (SUCCEEDED(hr) && connection) {
    bool stopRequested = false;
    {
      // Published under the guard, and never after the destructor asked the thread to stop: the
      // destructor closes only a connection it can see.
      QorMutexLock lock(_StateGuard);
      stopRequested = _Controller.IsStopRequested();
      if (!stopRequested) _spiConnection = connection;
    }
    connection->Release();
    VelTarvoConnectionFactory::DeleteConnectionFactory();
    return stopRequested ? E_FAIL : hr;
  }
  step << " [" << _ThreadName << "] Failed in CreateConnectionObject for Socket.";
  if (connection) connection->Release();
  VelTarvoConnectionFactory::DeleteConnectionFactory();
  return E_FAIL;
}

void VelTarvoController::Impl::InitializeConnection() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::InitializeConnection");
  const VelITarvoConnection_var connection = Connection();
  if (!connection || !_spiClientContext) {
    step << veltarvo::kInvalidInput;
    return;
  }
  int lowest = 0;
  int highest = 0;
  QorUnicodeString lowestText = _spiClientContext->GetPortRangeMin();
  QorUnicodeString highestText = _spiClientContext->GetPortRangeMax();
  if (!lowestText.IsEmpty()) lowestText.ConvertToNum(&lowest, "%d");
  if (!highestText.IsEmpty()) highestText.ConvertToNum(&highest, "%d");
  if (lowest <= 0) lowest = kDefaultLowestPort;
  if (highest <= 0) highest = kDefaultHighestPort;
  connection->SetPortRange(lowest, highest);
}

void VelTarvoController::Impl::CleanupForThread() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::CleanupForThread");
  step << " [ " << _ThreadName << " ] Closing connection...";
  const VelITarvoConnection_var connection = Connection();
  if (connection) connection->CloseConnection();
  step << " [ " << _ThreadName << " ] Deleting PortFile : " << _PortFilePath;
  if (_bNamedAsMain) {
    // Only the port file this listener wrote, and only while it is still there: never one that
    // another listener has put in its place.
    _PortFileDirectory.RemoveFileIfStamped(veltarvo::kPortFileName, _PortFileStamp);
    step << " [ " << _ThreadName << " ] Deleting ProcessID File : " << _ProcessIdFilePath;
    if (_PortFileDirectory.IsOpen()) _PortFileDirectory.RemoveFile(veltarvo::kProcessIdFileName);
    return;
  }
  ReleasePortFileDirClaim(step);
}

void VelTarvoController::Impl::ReleasePortFileDirClaim(VelTarvoClientTraceStep& step) {
  if (_bNamedAsMain) return;
  // A secondary has served: its port file goes (only the one it wrote), with its entry in the
  // record, and its directory is let go of, so that an ended listener keeps nothing open.
  _PortFileDirectory.RemoveFileIfStamped(veltarvo::kPortFileName, _PortFileStamp);
  if (_PortFileDirectory.IsOpen() && !_PortFileStamp.IsEmpty()) {
    VelTarvoResourceRecordRemovePortFile(_PortFileDirectory, veltarvo::kPortFileName,
                                         _PortFileStamp.str());
  }
  if (_PortFileDirClaim.IsHeld()) {
    // A secondary's directory is the connector's: the process-id file there goes only while this
    // listener's claim shows that no agent serves the directory, nor is starting in it.
    step << " [ " << _ThreadName << " ] Deleting ProcessID File : " << _ProcessIdFilePath;
    _PortFileDirClaim.Directory().RemoveFile(veltarvo::kProcessIdFileName);
    _PortFileDirClaim.Release();
  }
  _PortFileDirectory = VelTarvoDirectoryHandle();
}
