// VelTarvoRequestProcessor: construction, the thread body that turns the pipeline's outcome into
// the reply (or the kept answer), and the two accessors.
#include "VelTarvoRequestProcessor.h"

#include "QorCheck.h"
#include "QorFiles.h"
#include "QorOsServices.h"
#include "VelTarvoConsole.h"
#include "VelTarvoMatches.h"
#include "VelTarvoRequestProcessorSupport.h"
#include "VelTarvoSystemUtils.h"
#include "VelTarvoTraceChannels.h"

using veltarvo::Matches;
using veltarvo::processor::ThreadTag;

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

// Begin's steps, in the order they run. Each writes its lines under Begin's trace step.
class VelTarvoRequestProcessor::BeginSteps {
 public:
  BeginSteps(VelTarvoRequestProcessor& processor, VelTarvoClientTraceStep& step)
      : p_(processor), step_(step), tag_(ThreadTag(processor._ThreadName)) {}

  // Traces the three inputs; false when the thread cannot serve the request at all.
  bool HasValidArguments() {
    step_ << "_ThinRequestContent : " << p_._ThinRequestContent;
    step_ << "_spiConnection : " << (p_._spiConnection ? "set" : "empty");
    step_ << "_bSendRespBackToCSE : " << static_cast<int>(p_._bSendRespBackToCSE);
    if (p_._ThinRequestContent.IsEmpty() || (!p_._spiConnection && p_._bSendRespBackToCSE)) {
      step_ << " Invalid Thread arguments for Request Processor";
      return false;
    }
    return true;
  }

  // Who answers the connector (the table in the class's header); the only change of the
  // send-back flag. An asynchronous command was answered by the pipeline right after its first
  // part, which leaves the response path behind: once that answer has been written (or its write
  // failed) this thread sends nothing more. Without a response object there is nothing to write a
  // failure document for.
  void DecideWhoReplies(VelITarvoRequest_var& request, VelITarvoResponse_var& response) {
    if (request && request->IsAsynchronous()) {
      step_ << " This is final asynchronous request. ";
      if (!p_._ActualRespXMLFilePath.IsEmpty()) p_._bSendRespBackToCSE = 0;
    }
    if (!response) p_._bSendRespBackToCSE = 0;
  }

  // A failed pipeline: the clean-up file goes, and a wanted reply becomes the failure document
  // with the handler's message and code. False when that document could not be written.
  bool AnswerFailure(VelITarvoRequest_var& request, VelITarvoResponse_var& response) {
    step_ << tag_ << " ] Failed in processing request : " << p_._commandName;
    RemoveCleanupFile(request);
    if (!p_._bSendRespBackToCSE) return true;
    QorUnicodeString reason = kGenericFailureReason;
    const QorUnicodeString errorMessage = response->GetErrorMessage();
    const QorUnicodeString errorCode = response->GetErrorCode();
    if (response->GetResponseFilePath().IsEmpty()) {
      step_ << tag_ << " ] There is no response from server.";
    }
    if (!errorMessage.IsEmpty()) reason = errorMessage;
    step_ << tag_ << " ] Failure Reason : " << reason;
    if (FAILED(p_.CreateFailureResponseContent(reason, response, errorCode))) {
      step_ << tag_ << " ] Failed in CreateFailureResponseContent.";
      step_ << "BEFORE >> return QorThreadsFailure!!!";
      return false;
    }
    return true;
  }

  // A failure whose document could not be written (a full disk, a directory that is not there)
  // is still answered, with an empty reply: it names no document, so the connector learns at
  // once that none could be written instead of waiting for its time-out.
  void SendEmptyReply() {
    if (!p_._bSendRespBackToCSE || !p_._spiConnection) return;
    step_ << tag_ << " ] Writing an empty Thin response: no failure document could be written.";
    if (FAILED(p_._spiConnection->Write(QorUnicodeString()))) {
      step_ << tag_ << " ] Failed in Write.";
    }
  }

  // An executed command: its state, and the DO service's message after a successful one.
  void ReportExecutedCommand(VelITarvoResponse_var& response) {
    const QorUnicodeString stateCode = response->GetStateCode();
    step_ << " Server response state code is : " << stateCode;
    if (!Matches(stateCode, "StateSuccessful")) {
      step_ << tag_ << " ] Failed in handling command : " << p_._commandName;
      return;
    }
    step_ << tag_ << " ] Successfully handled command : " << p_._commandName;
    const QorUnicodeString doResponse = response->GetDOResponse();
    if (doResponse.IsEmpty()) {
      step_ << " Not sending DO Response";
    } else {
      step_ << " Sending DO Response...";
      p_.SendDOResponse(doResponse);
    }
  }

  // In RUV secondary mode the transient login values serve one request only.
  void ResetTransientLogin() {
    if (!p_._spiClientContext || !p_._spiClientContext->IsRUVSecondaryMode()) return;
    p_._spiClientContext->SetRUVTransInfo(QorUnicodeString(), QorUnicodeString(),
                                          QorUnicodeString());
    step_ << " RUV Mode is Secondary : Completed processing this request: " << p_._commandName;
  }

  // What the accessors report: the document the response names, and the answer itself for the
  // listener's own exchanges and "string" answers.
  void KeepResponse(VelITarvoResponse_var& response) {
    if (!response) return;
    const QorUnicodeString responsePath = response->GetResponseFilePath();
    if (!responsePath.IsEmpty()) {
      p_._ActualRespXMLFilePath = responsePath;
      step_ << tag_ << " ] Actual Response XML File Path : " << p_._ActualRespXMLFilePath;
    }
    const QorUnicodeString content = response->GetResponseContent();
    if (!content.IsEmpty() &&
        (Matches(p_._commandName, "preLoginEx") || Matches(p_._commandName, "logout") ||
         Matches(response->GetResponseFormat(), "string"))) {
      p_._ResponseContent = content;
      step_ << tag_ << " ] Actual Response Content(for response format String/JSON) : "
            << p_._ResponseContent;
    }
  }

  // Every file of the request has been written: the directory is let go of before the reply, so
  // that the connector's removal of it after the reply frees it, and not a close of ours behind
  // the removal (the reply may wake the connector on this processor before this thread goes on).
  void LetGoOfRequestDirectory(VelITarvoRequest_var& request) {
    p_._RequestDirectory = VelTarvoDirectoryHandle();
    if (request) request->SetDumpDirectoryHandle(VelTarvoDirectoryHandle());
  }

  // A logout that was answered ends the process. One refused because a secondary listener runs
  // has been answered with its failure document; the agent goes on serving.
  bool AnsweredLogoutEndsTheProcess() const {
    return Matches(p_._commandName, "logout") && !p_._bSecondaryThreadRunning;
  }

  // Closes the connection, removes the listener's working directory and ends the process at once.
  void EndProcess() {
    step_ << " This Request Processor Thread ID : GetThreadId = " << p_.GetThreadId();
    step_ << " Main Thread on This : GetThreadId = " << QorThreads::GetMainThread()->GetThreadId();
    p_._spiConnection->CloseConnection();
    const QorUnicodeString& directory = p_._TarvoRequestUniqueDirectory;
    // Through its parent as the listener opened it (the working directory is the agent's own).
    QorUnicodeString parentPath;
    QorUnicodeString name;
    QorSplitPathEx(&directory, parentPath, name);
    VelTarvoDirectoryHandle parent;
    const bool removed = !directory.IsEmpty() &&
                         SUCCEEDED(VelTarvoDirectoryHandle::Open(
                             parentPath, VelTarvoDirectoryHandle::Kind::kOwn, parent)) &&
                         parent.RemoveTree(name) == S_OK;
    if (!removed) step_ << " Failed to remove TARVOREQUEST Unique Directory : " << directory;
    step_ << " Terminate the Tarvo Client Application.";
    step_ << tag_ << " ] Completed processing Request";
    VelTarvoTraceFlush();  // the process ends at once: buffered trace lines go out first
    QorTerminateCurrentProcess(0);
  }

  void TraceCompleted() {
    step_ << tag_ << " ] Completed processing Request - " << p_._commandName;
    step_ << tag_ << " ] Exiting the Request Processor Thread...";
  }

 private:
  static constexpr char kGenericFailureReason[] = "Internal error occurred. ";

  void RemoveCleanupFile(VelITarvoRequest_var& request) {
    if (!request) return;
    const QorUnicodeString cleanup = request->GetFailureCleanupFilePath();
    if (!cleanup.IsEmpty() && VelTarvoSystemUtils::Exists(cleanup)) {
      VelTarvoSystemUtils::RemoveFile(cleanup);
    }
  }

  VelTarvoRequestProcessor& p_;
  VelTarvoClientTraceStep& step_;
  const QorUnicodeString tag_;
};

int VelTarvoRequestProcessor::Begin(void* /*threadArgument*/) {
  // Whatever way the body ends, the connection and the request directory go with it (see the
  // class's header). Destroyed last, after the request object, which holds the directory too.
  struct LetGoAtTheEnd {
    VelITarvoConnection_var& connection;
    VelTarvoDirectoryHandle& directory;
    ~LetGoAtTheEnd() {
      connection = nullptr;
      directory = VelTarvoDirectoryHandle();
    }
  } letGo{_spiConnection, _RequestDirectory};
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::Begin");
  VelTarvoClientTraceStep pcs(gTracePCS, "VelTarvoRequestProcessor::Begin");
  BeginSteps steps(*this, step);
  if (!steps.HasValidArguments()) return -1;
  VelTarvoConsoleWrite("\n VelTarvoRequestProcessor::Begin : _ThreadName = " +
                       VelTarvoConsoleValue(_ThreadName) + " ---> \n");

  VelITarvoRequest_var request;
  VelITarvoResponse_var response;
  const long hr = ProcessRequest(request, response);
  steps.DecideWhoReplies(request, response);
  int result = 0;
  if (FAILED(hr)) {
    result = -1;
    if (!steps.AnswerFailure(request, response)) {
      steps.SendEmptyReply();
      return -1;
    }
  } else {
    steps.ReportExecutedCommand(response);
  }
  steps.ResetTransientLogin();
  steps.KeepResponse(response);
  steps.LetGoOfRequestDirectory(request);

  if (_bSendRespBackToCSE) {
    step << "Sending response back to Connector";
    if (FAILED(SendResponseBackToCSE())) {
      step << " Failed in SendResponseBackToCSE.";
      return -1;
    }
    if (steps.AnsweredLogoutEndsTheProcess()) {
      steps.EndProcess();
      return result;  // only when a replaced terminator returns
    }
  }

  steps.TraceCompleted();
  pcs << "VelTarvoRequestProcessor::Begin "
      << "- END ";
  return result;
}

void VelTarvoRequestProcessor::UseRequestDirectory(const VelTarvoDirectoryHandle& directory) {
  _RequestDirectory = directory;
}

void VelTarvoRequestProcessor::UseCommandDocument(const QorUnicodeString& name,
                                                  const QorIDOMDocument_var& document) {
  _HandedCommandDocumentName = name;
  _HandedCommandDocument = document;
}

QorUnicodeString VelTarvoRequestProcessor::GetResponseContent() {
  return _ResponseContent;
}

QorUnicodeString VelTarvoRequestProcessor::GetActualRespXMLFilePath() {
  return _ActualRespXMLFilePath;
}
