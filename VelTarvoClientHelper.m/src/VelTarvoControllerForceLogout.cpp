// VelTarvoController: the forced logout that the host runs at shutdown, a "logout" command run on
// an internal request processor whose answer must contain result="success".
#include "QorFiles.h"
#include "VelTarvoControllerImpl.h"
#include "VelTarvoControllerInternalRequest.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoControllerTexts.h"
#include "VelTarvoDumpUtils.h"
#include "VelTarvoTraceChannels.h"

HRESULT VelTarvoController::Impl::ForceLogout() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::ForceLogout");
  if (!Connection() || !_spiClientContext) {
    step << veltarvo::kInvalidArguments;
    return E_INVALIDARG;
  }
  if (_spiClientContext->IsRUVSecondaryMode()) {
    step << " [ " << _ThreadName << " ] RUV Mode is SECONDARY, no need to force logout.";
    return S_OK;
  }
  // The listener thread, stopped just before, must not remove the working directory under the
  // exchange; once it has removed it, the directory made again here goes too.
  QorMutexLock inUse(_WorkingDirectoryInUse);
  const HRESULT result = RunLogoutExchange(step);
  if (_bWorkingDirectoryReleased) RemoveTarvoRequestUniqueDirectory(step);
  return result;
}

HRESULT VelTarvoController::Impl::RunLogoutExchange(VelTarvoClientTraceStep& step) {
  QorUnicodeString thinRequest;
  VelTarvoDirectoryHandle writtenIn;
  if (FAILED(PrepareLogoutRequest(thinRequest, writtenIn))) {
    step << " Failed to prepare logout request ";
    return E_FAIL;
  }
  step << " [ " << _ThreadName << " ] Content for logout Thin Request : \n " << thinRequest;

  // Owned here alone until it has been joined and read (the listener thread may launch and retire
  // request processors meanwhile); published as the current one afterwards.
  VelTarvoRequestProcessor* processor = nullptr;
  HRESULT hr = StartRequestProcessorThread(thinRequest, 0, processor);
  if (FAILED(hr)) {
    step << " [ " << _ThreadName
         << " ] Failed in LaunchRequestProcessorThread for processing logout request.";
    return E_FAIL;
  }
  const QorUnicodeString answer =
      veltarvo::AwaitInternalAnswer(processor, writtenIn, veltarvo::kForceLogoutFileName);
  step << " [ " << _ThreadName << " ] [Forced logout] Response content " << answer;
  HRESULT result = E_FAIL;
  if (answer.IsEmpty()) {
    step << " [ " << _ThreadName << " ] [Forced logout] EMPTY Response content!!!";
  } else if (answer.Strip(QorUnicodeString::kStripAllBlanks)
                 .SearchSubString("result=\"success\"", 0, QorUnicodeString::kSearchCaseSensitive) <
             0) {
    step << " [ " << _ThreadName << " ] [Forced logout] Failed server response for logout request.";
  } else {
    step << " [ " << _ThreadName << " ] [Forced logout] Closing the Request Processor Thread.";
    result = hr;
  }
  CacheNCleanForceLogoutResponse();
  PublishFinishedProcessor(processor);
  return result;
}

HRESULT VelTarvoController::Impl::PrepareLogoutRequest(QorUnicodeString& thinRequest,
                                                       VelTarvoDirectoryHandle& writtenIn) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::PrepareLogoutRequest");
  return WriteInternalCommand(
      step, "logout", std::nullopt, veltarvo::kForceLogoutFileName,
      {" Content of logout XML request : \n ",
       " Error : Failed while writing logout content in file : ",
       " Created logout request content and successfully wrote in XML File."},
      thinRequest, writtenIn);
}

void VelTarvoController::Impl::CacheNCleanForceLogoutResponse() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::CacheNCleanForceLogoutResponse");
  const VelTarvoDirectoryHandle directory = GetTarvoRequestUniqueDirectoryHandle();
  step << " TARVOREQUEST Directory Path: " << directory.Path();
  if (!directory.IsOpen()) return;
  if (!directory.FileStamp(veltarvo::kResponseFileName).IsEmpty()) {
    VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(directory, veltarvo::kResponseFileName);
  }
  directory.RemoveFile(veltarvo::kResponseFileName);
}
