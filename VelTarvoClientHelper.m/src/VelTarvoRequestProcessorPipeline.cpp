// VelTarvoRequestProcessor::ProcessRequest: one request from its thin request to an executed
// command: request and response objects, the command document, the logout rules, the handler, and
// the one-part or two-part execution.

#include "QorCheck.h"
#include "QorComponentRegistry.h"
#include "QorEnvironment.h"
#include "QorMsgCatalog.h"
#include "QorOsServices.h"
#include "VelTarvoClientUtils.h"
#include "VelTarvoConsole.h"
#include "VelTarvoMatches.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoRequestProcessorSupport.h"
#include "VelTarvoSystemUtils.h"
#include "VelTarvoTraceChannels.h"

using veltarvo::Matches;
using veltarvo::processor::GuardHandlerCall;
using veltarvo::processor::ThreadTag;

namespace {

const char kLogoutRefused[] =
    "At least one Task is running in background! Logout operation will not be performed.";
const char kWarningCaption[] = "Plexeon Tarvo Client";
const char kRequestFormatErrorCode[] = "RUV0391010657";
const char kRequestDirectoryRefused[] = "The request directory is refused: ";

// Makes a new component of className into handle; E_FAIL when the call succeeds without one.
template <class I>
HRESULT InstantiateInto(const char* className, QorVar<I>& handle) {
  void* raw = nullptr;
  const HRESULT hr = QorInstantiateComponent(className, I::IID(), &raw);
  if (raw != nullptr) handle.Attach(static_cast<I*>(raw));
  if (FAILED(hr)) return hr;
  return handle ? hr : E_FAIL;
}

// The answer for a request that cannot be read: the catalogue's message and its code.
void StoreRequestFormatError(VelITarvoResponse_var& response) {
  response->SetErrorMessage(QorMsgCatalog::BuildMessage(
      "VelTarvoErrorCatalog", "VelTarvoRequestProcessor.Error.RUV0391010657", nullptr, 0,
      " Default Message: Invalid request format, error while parsing the request."));
  response->SetErrorCode(kRequestFormatErrorCode);
}

}  // namespace

// ProcessRequest's steps, in the order they run. Each writes its lines under ProcessRequest's trace
// step and returns what the pipeline returns when it fails.
class VelTarvoRequestProcessor::PipelineSteps {
 public:
  PipelineSteps(VelTarvoRequestProcessor& processor, VelTarvoClientTraceStep& step)
      : p_(processor), step_(step), tag_(ThreadTag(processor._ThreadName)) {}

  // The request and response objects, the request told its working directory.
  HRESULT CreateRequestAndResponse(VelITarvoRequest_var& request, VelITarvoResponse_var& response) {
    HRESULT hr = InstantiateInto("VelTarvoRequest", request);
    if (FAILED(hr)) {
      step_ << " Failed to instantiate VelTarvoRequest.";
      return hr;
    }
    hr = InstantiateInto("VelTarvoResponse", response);
    if (FAILED(hr)) {
      step_ << " Failed to instantiate VelTarvoResponse.";
      return hr;
    }
    step_ << " Instantiated VelTarvoRequest & VelTarvoResponse!";
    request->SetRequestUniqueDirectory(p_._TarvoRequestUniqueDirectory);
    return hr;
  }

  // The thin request names the command document and its request directory, which must be the
  // user's own: a directory that is a link, another user's or writable by others is not used at
  // all (its command document may not be the connector's, and a response written there could be
  // replaced before the connector reads it). Either failure sends the failure document to
  // "QorTemp", where an unreadable thin request's goes, as does that of a request whose directory
  // does not exist or is no directory. The directory is opened once, here (or was by the listener
  // for this request), and used through what was opened from then on.
  HRESULT LocateCommandDocument(VelITarvoRequest_var& request, VelITarvoResponse_var& response,
                                QorUnicodeString& documentPath) {
    step_ << " Parse Thin Request to get Actual Request File Path.";
    const HRESULT hr = VelTarvoClientUtils::ParseThinReqToBuildActualReqPath(
        p_._spSAX2Factory, p_._spDOMDocumentBuilder, p_._ThinRequestContent, documentPath,
        p_._ActualReqXMLDumpDirectory);
    if (FAILED(hr) || documentPath.IsEmpty() || p_._ActualReqXMLDumpDirectory.IsEmpty()) {
      step_ << " Failed in parsing input thin request XML.";
      StoreRequestFormatError(response);
      const QorUnicodeString temp = QorGetOfficialVariable("QorTemp");
      if (!temp.IsEmpty()) {
        step_ << " Set actual request XML dump directory as " << temp;
        p_._ActualReqXMLDumpDirectory = temp;
        UseTemporaryDirectory();
      }
      return E_FAIL;
    }
    const bool openedForUs = p_._RequestDirectory.IsOpen() &&
                             p_._RequestDirectory.Path() == p_._ActualReqXMLDumpDirectory;
    // A document read elsewhere than in the directory this request uses is not this request's.
    if (!openedForUs) p_._HandedCommandDocument = QorIDOMDocument_var();
    if (!openedForUs && FAILED(VelTarvoDirectoryHandle::Open(p_._ActualReqXMLDumpDirectory,
                                                             VelTarvoDirectoryHandle::Kind::kGiven,
                                                             p_._RequestDirectory))) {
      const QorUnicodeString refusal(QorGetLastErrorText());
      step_ << " Request directory refused (" << refusal << ") : " << p_._ActualReqXMLDumpDirectory;
      response->SetErrorMessage(QorUnicodeString(kRequestDirectoryRefused) + refusal + ".");
      p_._ActualReqXMLDumpDirectory = QorGetOfficialVariable("QorTemp");
      UseTemporaryDirectory();
      return E_ACCESSDENIED;
    }
    step_ << " [VelTarvoRequestProcessor::ProcessRequest] Actual Request XML Dump Directory : "
          << p_._ActualReqXMLDumpDirectory;
    request->SetDumpDirectory(p_._ActualReqXMLDumpDirectory);
    request->SetDumpDirectoryHandle(p_._RequestDirectory);
    step_ << " [VelTarvoRequestProcessor::ProcessRequest] Actual Request XML File Path : "
          << documentPath;
    return hr;
  }

  // The command document into the request; the command name goes on the response.
  HRESULT ReadCommandDocument(const QorUnicodeString& documentPath, VelITarvoRequest_var& request,
                              VelITarvoResponse_var& response) {
    const HRESULT hr = p_.ParseXML(documentPath, request);
    if (FAILED(hr)) {
      step_ << " Failed in parsing actual request XML.";
      StoreRequestFormatError(response);
      return hr;
    }
    if (p_._commandName.IsEmpty()) {
      QorFatalError("AssertionFailed:!_commandName.IsEmpty()", "", "", "", __FILE__, __LINE__);
    }
    response->SetCommandName(p_._commandName);
    step_ << " [VelTarvoRequestProcessor::ProcessRequest] Command name is : " << p_._commandName;
    VelTarvoConsoleWrite("\n VelTarvoRequestProcessor::ProcessRequest : _commandName = " +
                         VelTarvoConsoleValue(p_._commandName) + " ~~~~~>> \n");
    return hr;
  }

  // A logout is performed in RUV secondary mode too, but refused while a secondary listener runs.
  bool IsRefusedLogout() {
    if (!Matches(p_._commandName, "logout")) return false;
    if (p_._spiClientContext && p_._spiClientContext->IsRUVSecondaryMode()) {
      step_ << " [VelTarvoRequestProcessor::ProcessRequest] RUV mode is SECONDARY, logout "
               "operation will STILL be performed.";
    }
    return p_._bSecondaryThreadRunning != 0;
  }

  // The refusal: a warning for the user and the failure document for the connector; no handler
  // runs.
  HRESULT RefuseLogout(VelITarvoResponse_var& response) {
    step_ << " [VelTarvoRequestProcessor::ProcessRequest] " << kLogoutRefused;
    QorShowWarningBox(kLogoutRefused, kWarningCaption, kQorBoxIconWarning | kQorBoxOk);
    return p_.CreateFailureResponseContent(kLogoutRefused, response, QorUnicodeString());
  }

  // The command's handler from the registry in use, handed the request's objects.
  HRESULT PrepareHandler(VelITarvoCmdHdlr_var& handler, VelITarvoRequest_var& request,
                         VelITarvoResponse_var& response) {
    step_ << " [VelTarvoRequestProcessor::ProcessRequest] Get Command Handler using CommandName : "
          << p_._commandName;
    const HRESULT hr = p_.GetCommandHandler(handler);
    if (FAILED(hr) || !handler) {
      step_ << " Failed in GetCommandHandler";
      return E_FAIL;
    }
    if (FAILED(p_.InitializeCommandHandler(handler, request, response))) {
      step_ << " Failed in InitializeCommandHandler";
      return E_FAIL;
    }
    return hr;
  }

  // The first part of an asynchronous command, answered at once, whoever asked: the second part
  // may take long. The answer's path stays in _ActualRespXMLFilePath (Begin reads it to know that
  // the connector has been answered); the response names only what the second part writes.
  HRESULT RunFirstPartAndAnswer(VelITarvoCmdHdlr_var& handler, VelITarvoResponse_var& response) {
    step_ << tag_ << " ] [First Part] Processing for asynchronous command : " << p_._commandName;
    const HRESULT hr = GuardHandlerCall(step_, "ExecuteAsynchronousCommand",
                                        [&] { return handler->ExecuteAsynchronousCommand(); });
    if (FAILED(hr)) {
      step_ << " Failed in ExecuteAsynchronousCommand for command : " << p_._commandName;
      return hr;
    }
    const QorUnicodeString firstPath = response->GetResponseFilePath();
    if (!firstPath.IsEmpty()) {
      p_._ActualRespXMLFilePath = firstPath;
      step_ << tag_ << " ] Actual Response XML File Path : " << p_._ActualRespXMLFilePath;
    }
    const long sent = p_.SendResponseBackToCSE();
    if (FAILED(sent)) {
      step_ << " Failed in SendResponseBackToCSE.";
      return sent;
    }
    if (!response->GetResponseFilePath().IsEmpty()) response->SetResponseFilePath("");
    step_ << tag_ << " ] [First Part] Completed processing Request for asynchronous Command.";
    return hr;
  }

  // The command itself (the second part of an asynchronous one).
  HRESULT RunCommand(VelITarvoCmdHdlr_var& handler, VelITarvoRequest_var& request,
                     VelITarvoResponse_var& response) {
    step_ << tag_ << " ] Processing request for command : " << p_._commandName;
    // The request's text is asked for only to be traced: untraced, it is written back only if the
    // handler asks for it (a parsed document's text is never empty).
    if (VelTarvoClientTrace::IsEnabled()) {
      const QorUnicodeString& content = request->GetXMLContent();
      if (content.IsEmpty()) {
        step_ << " Request content is invalid!!!";
        return E_FAIL;
      }
      step_ << " Actual Request Content : " << content;
    }

    step_ << " [VelTarvoRequestProcessor::ProcessRequest] Calling ExecuteCommand";
    const HRESULT hr =
        GuardHandlerCall(step_, "ExecuteCommand", [&] { return handler->ExecuteCommand(); });
    if (FAILED(hr)) {
      step_ << " Failed in ExecuteCommand for command : " << p_._commandName;
      return hr;
    }
    if (Matches(response->GetResponseFormat(), "XML") &&
        response->GetResponseFilePath().IsEmpty()) {
      step_ << " Info : Empty Response XML file path where response is in XML format";
    }
    step_ << " [VelTarvoRequestProcessor::ProcessRequest] Completed processing the Request for "
             "command : "
          << p_._commandName;
    step_ << VelTarvoClientTrace_returns << static_cast<long>(hr) << VelTarvoClientTrace_nl;
    return hr;
  }

 private:
  // The failure document goes to "QorTemp", as the host opened and checked it.
  void UseTemporaryDirectory() {
    p_._RequestDirectory = VelTarvoDirectoryHandle();
    if (p_._ActualReqXMLDumpDirectory.IsEmpty()) return;
    if (FAILED(VelTarvoDirectoryHandle::Open(p_._ActualReqXMLDumpDirectory,
                                             VelTarvoDirectoryHandle::Kind::kOwn,
                                             p_._RequestDirectory))) {
      step_ << " Temporary Directory refused (" << QorGetLastErrorText()
            << ") : " << p_._ActualReqXMLDumpDirectory;
    }
  }

  VelTarvoRequestProcessor& p_;
  VelTarvoClientTraceStep& step_;
  const QorUnicodeString tag_;
};

long VelTarvoRequestProcessor::ProcessRequest(VelITarvoRequest_var& request,
                                              VelITarvoResponse_var& response) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::ProcessRequest");
  VelTarvoClientTraceStep pcs(gTracePCS, "VelTarvoRequestProcessor::ProcessRequest");
  if (_ThinRequestContent.IsEmpty()) {
    step << " Invalid input!!";
    return E_INVALIDARG;
  }
  step << " [VelTarvoRequestProcessor::ProcessRequest] Parse Request to get XML";
  PipelineSteps steps(*this, step);
  HRESULT hr = steps.CreateRequestAndResponse(request, response);
  if (FAILED(hr)) return hr;
  QorUnicodeString documentPath;
  hr = steps.LocateCommandDocument(request, response, documentPath);
  if (FAILED(hr)) return hr;
  hr = steps.ReadCommandDocument(documentPath, request, response);
  if (FAILED(hr)) return hr;
  if (steps.IsRefusedLogout()) return steps.RefuseLogout(response);

  VelITarvoCmdHdlr_var handler;
  hr = steps.PrepareHandler(handler, request, response);
  if (FAILED(hr)) return hr;
  if (request->IsAsynchronous()) {
    hr = steps.RunFirstPartAndAnswer(handler, response);
    if (FAILED(hr)) return hr;
  }
  return steps.RunCommand(handler, request, response);
}
