// VelTarvoRequestProcessor: construction, the thread body that turns the pipeline's outcome into
// the reply (or the kept answer), and the two accessors.
#include "VelTarvoRequestProcessor.h"

#include "QorCheck.h"
#include "QorOsServices.h"
#include "VelTarvoConsole.h"
#include "VelTarvoPath.h"
#include "VelTarvoPathUtils.h"
#include "VelTarvoRequestProcessorSupport.h"
#include "VelTarvoSystemUtils.h"
#include "VelTarvoTraceChannels.h"

using veltarvo::processor::Matches;
using veltarvo::processor::ThreadTag;

namespace {
const char kGenericFailureReason[] = "Internal error occurred. ";
}  // namespace

VelTarvoRequestProcessor::VelTarvoRequestProcessor(
    const QorUnicodeString& thinRequestContent, VelITarvoConnection_var connection,
    const unsigned char& sendRespBackToCSE, unsigned char secondaryThreadRunning,
    VelITarvoClientContext_var& clientContext, VelITarvoSharedMemory_var& sharedMemoryForFCS,
    VelITarvoSharedMemory_var& sharedMemoryForMCS,
    const QorUnicodeString& tarvoRequestUniqueDirectory, const char* threadName,
    void* threadArgument, int threadOption)
    : QorThreads(threadName, threadArgument, threadOption, 0, 0),
      _bSendRespBackToCSE(0),
      _bSecondaryThreadRunning(0) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::VelTarvoRequestProcessor");
  if (FAILED(::CreateQorIXMLDOMDocumentBuilder(_spDOMDocumentBuilder, CLSID_XML4C_DOM))) {
    QorSysCheckFailure(
        "ExpressionCheck:SUCCEEDED(::CreateQorIXMLDOMDocumentBuilder(_spDOMDocumentBuilder))", "",
        "", "", __FILE__, __LINE__);
  }
  if (FAILED(::CreateQorIXMLSAX2Factory(_spSAX2Factory, CLSID_XML4C_SAX))) {
    QorSysCheckFailure("ExpressionCheck:SUCCEEDED(::CreateQorIXMLSAX2Factory(_spSAX2Factory))", "",
                       "", "", __FILE__, __LINE__);
  }
  _ThreadName = threadName ? threadName : "";
  step << " CurrentThreadName = " << _ThreadName;
  step << " Current thread ID = " << QorThreads::GetCurrentThreadId();

  _ThinRequestContent = thinRequestContent;
  _spiConnection = connection;
  _bSendRespBackToCSE = sendRespBackToCSE;
  _bSecondaryThreadRunning = secondaryThreadRunning;
  _spiClientContext = clientContext;
  _spiSharedMemoryForFCS = sharedMemoryForFCS;
  _spiSharedMemoryForMCS = sharedMemoryForMCS;
  _TarvoRequestUniqueDirectory = tarvoRequestUniqueDirectory;
}

// The members release their references in reverse order of declaration, then the base goes.
VelTarvoRequestProcessor::~VelTarvoRequestProcessor() = default;

int VelTarvoRequestProcessor::Begin(void* /*threadArgument*/) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::Begin");
  VelTarvoClientTraceStep pcs(gTracePCS, "VelTarvoRequestProcessor::Begin");
  const QorUnicodeString tag = ThreadTag(_ThreadName);

  step << "_ThinRequestContent : " << _ThinRequestContent;
  step << "_spiConnection : " << (_spiConnection ? "set" : "empty");
  step << "_bSendRespBackToCSE : " << static_cast<int>(_bSendRespBackToCSE);
  if (_ThinRequestContent.IsEmpty() || (!_spiConnection && _bSendRespBackToCSE)) {
    step << " Invalid Thread arguments for Request Processor";
    return -1;
  }
  VelTarvoConsoleWrite("\n VelTarvoRequestProcessor::Begin : _ThreadName = " +
                       VelTarvoConsoleValue(_ThreadName) + " ---> \n");

  VelITarvoRequest_var request;
  VelITarvoResponse_var response;
  int result = 0;
  const long hr = ProcessRequest(request, response);

  // An asynchronous command is answered by the pipeline right after its first part, which leaves
  // the response path behind; once that answer has been written (or its write failed) this thread
  // sends nothing more. A request that failed before its answer could name a document keeps the
  // caller's choice, so the connector still hears of the failure.
  if (request && request->IsAsynchronous()) {
    step << " This is final asynchronous request. ";
    if (!_ActualRespXMLFilePath.IsEmpty()) _bSendRespBackToCSE = 0;
  }

  if (FAILED(hr)) {
    step << tag << " ] Failed in processing request : " << _commandName;
    if (request) {
      const QorUnicodeString cleanup = request->GetFailureCleanupFilePath();
      if (!cleanup.IsEmpty() && VelTarvoSystemUtils::Exists(cleanup)) {
        VelTarvoSystemUtils::RemoveFile(cleanup);
      }
    }
    result = -1;
    // Without a response object there is nothing to write a failure document for: no reply.
    if (!response) _bSendRespBackToCSE = 0;
    if (_bSendRespBackToCSE) {
      QorUnicodeString reason = kGenericFailureReason;
      const QorUnicodeString errorMessage = response->GetErrorMessage();
      const QorUnicodeString errorCode = response->GetErrorCode();
      if (response->GetResponseFilePath().IsEmpty()) {
        step << tag << " ] There is no response from server.";
      }
      if (!errorMessage.IsEmpty()) reason = errorMessage;
      step << tag << " ] Failure Reason : " << reason;
      if (FAILED(CreateFailureResponseContent(reason, response, errorCode))) {
        step << tag << " ] Failed in CreateFailureResponseContent.";
        step << "BEFORE >> return QorThreadsFailure!!!";
        return -1;
      }
    }
  } else {
    const QorUnicodeString stateCode = response->GetStateCode();
    step << " Server response state code is : " << stateCode;
    if (Matches(stateCode, "StateSuccessful")) {
      step << tag << " ] Successfully handled command : " << _commandName;
      const QorUnicodeString doResponse = response->GetDOResponse();
      if (doResponse.IsEmpty()) {
        step << " Not sending DO Response";
      } else {
        step << " Sending DO Response...";
        SendDOResponse(doResponse);
      }
    } else {
      step << tag << " ] Failed in handling command : " << _commandName;
    }
  }

  if (_spiClientContext && _spiClientContext->IsRUVSecondaryMode()) {
    _spiClientContext->SetRUVTransInfo(QorUnicodeString(), QorUnicodeString(), QorUnicodeString());
    step << " RUV Mode is Secondary : Completed processing this request: " << _commandName;
  }

  if (response) {
    const QorUnicodeString responsePath = response->GetResponseFilePath();
    if (!responsePath.IsEmpty()) {
      _ActualRespXMLFilePath = responsePath;
      step << tag << " ] Actual Response XML File Path : " << _ActualRespXMLFilePath;
    }
    const QorUnicodeString content = response->GetResponseContent();
    if (!content.IsEmpty() &&
        (Matches(_commandName, "preLoginEx") || Matches(_commandName, "logout") ||
         Matches(response->GetResponseFormat(), "string"))) {
      _ResponseContent = content;
      step << tag
           << " ] Actual Response Content(for response format String/JSON) : " << _ResponseContent;
    }
  }

  if (_bSendRespBackToCSE) {
    step << "Sending response back to Connector";
    if (FAILED(SendResponseBackToCSE())) {
      step << " Failed in SendResponseBackToCSE.";
      return -1;
    }
    // A logout that was refused because a secondary listener runs has been answered with its
    // failure document; the agent goes on serving.
    if (Matches(_commandName, "logout") && !_bSecondaryThreadRunning) {
      step << " This Request Processor Thread ID : GetThreadId = " << GetThreadId();
      step << " Main Thread on This : GetThreadId = " << QorThreads::GetMainThread()->GetThreadId();
      _spiConnection->CloseConnection();
      const bool removed =
          !_TarvoRequestUniqueDirectory.IsEmpty() &&
          SUCCEEDED(VelTarvoPathUtils::RemoveDir(VelTarvoPath(_TarvoRequestUniqueDirectory)));
      if (!removed) {
        step << " Failed to remove TARVOREQUEST Unique Directory : "
             << _TarvoRequestUniqueDirectory;
      }
      step << " Terminate the Tarvo Client Application.";
      step << tag << " ] Completed processing Request";
      VelTarvoTraceFlush();  // the process ends at once: buffered trace lines go out first
      QorTerminateCurrentProcess(0);
      return result;  // only when a replaced terminator returns
    }
  }

  step << tag << " ] Completed processing Request - " << _commandName;
  step << tag << " ] Exiting the Request Processor Thread...";
  pcs << "VelTarvoRequestProcessor::Begin "
      << "- END ";
  return result;
}

QorUnicodeString VelTarvoRequestProcessor::GetResponseContent() {
  return _ResponseContent;
}

QorUnicodeString VelTarvoRequestProcessor::GetActualRespXMLFilePath() {
  return _ActualRespXMLFilePath;
}
