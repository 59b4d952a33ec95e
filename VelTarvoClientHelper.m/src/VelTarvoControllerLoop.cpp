// VelTarvoController: the listener loop, the thread body of every controller. The main controller
// serves thin requests until it is stopped; a secondary controller serves one and ends.
#include <mutex>

#include "VelTarvoAtomicSlot.h"
#include "VelTarvoCmdHdlrFactory.h"
#include "VelTarvoConsole.h"
#include "VelTarvoController.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoPath.h"
#include "VelTarvoPathUtils.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoTraceChannels.h"

int VelTarvoController::Begin(void*) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::Begin");
  VelTarvoClientTraceStep pcs(gTracePCS, "VelTarvoController::Begin");
  VelTarvoConsoleWrite("\n Thread Name = " + VelTarvoConsoleValue(_ThreadName) + " ---> \n");
  step << " Thread Name = " << _ThreadName;

  if (FAILED(CreateConnectionAndListen()) || !_spiConnection) {
    step << " Failed in CreateConnectionAndListen.";
    return -1;
  }
  const QorUnicodeString workingDir = GetTarvoRequestUniqueDirectory();
  if (!workingDir.IsEmpty()) {
    step << " TARVOREQUEST Unique Directory Path: " << workingDir;
  } else {
    step << " Failed to get TARVOREQUEST Unique Directory Path.";
  }

  const bool isMain = veltarvo::IsMainController(_ThreadName);
  const bool waitsForItsRequest = _ThreadName.SearchSubString(veltarvo::kSecondaryThreadName) >= 0;

  // The main listener drops the current client and waits for the next one.
  auto listenForNextClient = [&]() {
    if (!_spiConnection->IsOpen()) step << " [ " << _ThreadName << " ] Server Socket is closed.";
    step << " [ " << _ThreadName << " ] Listening for Client Connection on Server Socket...";
    if (FAILED(_spiConnection->Listen())) {
      step << " [ " << _ThreadName << " ] Failed in Listen. Server Socket failed while listening.";
      return false;
    }
    return true;
  };
  auto cleanUpSecondary = [&]() {
    step << " [ " << _ThreadName
         << " ] Server Socket Connection : Clean-up for this Secondary Thread";
    CleanupForThread();
  };
  // A reply that could not be sent: the main listener goes on with the next client, any other
  // listener ends.
  auto goOnAfterFailedReply = [&]() { return isMain && listenForNextClient(); };
  // A listener that fails because it was asked to stop (its connection was closed under its Read
  // or Listen) ends as after its last request: its working directory goes. A listener that fails
  // on its own keeps it.
  auto endListening = [&]() {
    if (IsStopRequested() || (isMain && !_bKeepListening.load())) ReleaseWorkingDirectory(step);
    return -1;
  };

  do {
    step << " [ " << _ThreadName << " ] Server Socket Connection : Read";
    QorUnicodeString thinRequest;
    HRESULT hr = _spiConnection->Read(thinRequest);
    if (FAILED(hr) || thinRequest.IsEmpty()) {
      step << " [ " << _ThreadName << " ] Failed in read on connection.";
      if (!isMain) {
        cleanUpSecondary();
        return endListening();
      }
      if (!listenForNextClient()) return endListening();
      continue;
    }
    step << " [ " << _ThreadName << " ] Server Socket Connection : Content Read : \n "
         << thinRequest;

    QorUnicodeString registry = _spiClientContext->GetClientCmdRegistry();
    if (registry.IsEmpty() || registry.Compare(VelTarvoCmdHdlrFactory::kDefaultRegistry) != 0) {
      step << " Started <intermediate preparation> for request processing either by initializing( "
              "or reusing already set) the Default or Specific Command Registry for this "
              "integration.";
      if (SUCCEEDED(PopulateClientContextForCommandRegistry(thinRequest))) {
        step << " Completed <intermediate preparation> for request processing, continue "
                "processing actual request";
      } else {
        step << " [ " << _ThreadName
             << " ] Failed in PopulateClientContextForCommandRegistry, sending Thin "
                "Response(for Failure Response) on the Socket.";
        if (FAILED(SendFailureResponse(QorUnicodeString()))) {
          step << " Failed in SendFailureResponse.";
          if (!goOnAfterFailedReply()) return endListening();
          continue;
        }
        if (isMain) continue;
        cleanUpSecondary();
        return endListening();
      }
    }
    step << " Using Command Registry : " << _spiClientContext->GetClientCmdRegistry();

    if (isMain && thinRequest.SearchSubString(veltarvo::kLaunchKeyword) >= 0) {
      const bool launched = SUCCEEDED(LaunchSecondaryThread(thinRequest));
      if (!launched) {
        step << " [ " << _ThreadName
             << " ] Server Socket Connection : Failed in LaunchSecondaryThread.";
      }
      step << " [ " << _ThreadName
           << " ] Server Socket Connection : Launching Secondary Thread - result = "
           << (launched ? 1 : 0);
      if (FAILED(SendResponseForLaunchProcess(launched ? 1 : 0))) {
        step << " Failed in SendResponseForLaunchProcess.";
        if (!goOnAfterFailedReply()) return endListening();
        continue;
      }
      step << " [ " << _ThreadName
           << " ] Server Socket Connection : Completed sending response for launching separate "
              "process.";
      continue;
    }

    if (FAILED(LaunchRequestProcessorThread(thinRequest, 1))) {
      step << " [ " << _ThreadName << " ] Failed in LaunchRequestProcessorThread.";
      if (FAILED(SendFailureResponse(QorUnicodeString()))) {
        step << " Failed in SendFailureResponse.";
        if (!goOnAfterFailedReply()) return endListening();
        continue;
      }
    }
    if (waitsForItsRequest) {
      step << " [ " << _ThreadName << " ] Waiting for Request Processor thread to complete...";
      // Only this thread replaces a secondary's request processor, and its destructor waits for
      // this thread first: a claim for the moment of the read is enough to keep it.
      VelTarvoRequestProcessor* processor = veltarvo::ClaimSlot(_pRequestProcessorThread);
      veltarvo::ReleaseSlot(_pRequestProcessorThread, processor);
      if (processor) processor->Join();
      step << " [ " << _ThreadName << " ] Proceeding with closure of this Thread...";
      QorThreads::Retire(
          veltarvo::SwapSlot<VelTarvoRequestProcessor>(_pRequestProcessorThread, nullptr));
      cleanUpSecondary();
    }
  } while (_bKeepListening.load());

  ReleaseWorkingDirectory(step);
  step << " [ " << _ThreadName << " ] Exiting the Controller ...";
  pcs << "VelTarvoController::Begin "
      << "- END ";
  return 0;
}

void VelTarvoController::ReleaseWorkingDirectory(VelTarvoClientTraceStep& step) {
  // Not under a forced logout of the host that still uses the directory (ForceLogout).
  std::lock_guard<std::mutex> inUse(_WorkingDirectoryInUse);
  RemoveTarvoRequestUniqueDirectory(step);
  _bWorkingDirectoryReleased = true;
}
