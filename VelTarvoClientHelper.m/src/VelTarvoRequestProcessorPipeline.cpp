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
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoRequestProcessorSupport.h"
#include "VelTarvoSystemUtils.h"
#include "VelTarvoTraceChannels.h"

using veltarvo::processor::GuardHandlerCall;
using veltarvo::processor::Matches;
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

long VelTarvoRequestProcessor::ProcessRequest(VelITarvoRequest_var& request,
                                              VelITarvoResponse_var& response) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::ProcessRequest");
  VelTarvoClientTraceStep pcs(gTracePCS, "VelTarvoRequestProcessor::ProcessRequest");
  const QorUnicodeString tag = ThreadTag(_ThreadName);

  if (_ThinRequestContent.IsEmpty()) {
    step << " Invalid input!!";
    return E_INVALIDARG;
  }
  step << " [VelTarvoRequestProcessor::ProcessRequest] Parse Request to get XML";

  HRESULT hr = InstantiateInto("VelTarvoRequest", request);
  if (FAILED(hr)) {
    step << " Failed to instantiate VelTarvoRequest.";
    return hr;
  }
  hr = InstantiateInto("VelTarvoResponse", response);
  if (FAILED(hr)) {
    step << " Failed to instantiate VelTarvoResponse.";
    return hr;
  }
  step << " Instantiated VelTarvoRequest & VelTarvoResponse!";
  request->SetRequestUniqueDirectory(_TarvoRequestUniqueDirectory);

  step << " Parse Thin Request to get Actual Request File Path.";
  QorUnicodeString actualReqPath;
  hr = VelTarvoClientUtils::ParseThinReqToBuildActualReqPath(_spSAX2Factory, _spDOMDocumentBuilder,
                                                             _ThinRequestContent, actualReqPath,
                                                             _ActualReqXMLDumpDirectory);
  if (FAILED(hr) || actualReqPath.IsEmpty() || _ActualReqXMLDumpDirectory.IsEmpty()) {
    step << " Failed in parsing input thin request XML.";
    StoreRequestFormatError(response);
    const QorUnicodeString temp = QorGetOfficialVariable("QorTemp");
    if (!temp.IsEmpty()) {
      step << " Set actual request XML dump directory as " << temp;
      _ActualReqXMLDumpDirectory = temp;
    }
    return E_FAIL;
  }
  // A directory that is a link, another user's or writable by others is not used at all: its
  // command document may not be the connector's, and a response written there could be replaced
  // before the connector reads it. The failure document goes where an unreadable thin request's
  // goes.
  if (FAILED(VelTarvoSystemUtils::CheckOwnDirectory(_ActualReqXMLDumpDirectory, false))) {
    const QorUnicodeString refusal(QorGetLastErrorText());
    step << " Request directory refused (" << refusal << ") : " << _ActualReqXMLDumpDirectory;
    response->SetErrorMessage(QorUnicodeString(kRequestDirectoryRefused) + refusal + ".");
    _ActualReqXMLDumpDirectory = QorGetOfficialVariable("QorTemp");
    return E_ACCESSDENIED;
  }
  step << " [VelTarvoRequestProcessor::ProcessRequest] Actual Request XML Dump Directory : "
       << _ActualReqXMLDumpDirectory;
  request->SetDumpDirectory(_ActualReqXMLDumpDirectory);
  step << " [VelTarvoRequestProcessor::ProcessRequest] Actual Request XML File Path : "
       << actualReqPath;

  hr = ParseXML(actualReqPath, request);
  if (FAILED(hr)) {
    step << " Failed in parsing actual request XML.";
    StoreRequestFormatError(response);
    return hr;
  }
  if (_commandName.IsEmpty()) {
    QorFatalError("AssertionFailed:!_commandName.IsEmpty()", "", "", "", __FILE__, __LINE__);
  }

  response->SetCommandName(_commandName);
  step << " [VelTarvoRequestProcessor::ProcessRequest] Command name is : " << _commandName;
  VelTarvoConsoleWrite("\n VelTarvoRequestProcessor::ProcessRequest : _commandName = " +
                       VelTarvoConsoleValue(_commandName) + " ~~~~~>> \n");

  if (Matches(_commandName, "logout")) {
    if (_spiClientContext && _spiClientContext->IsRUVSecondaryMode()) {
      step << " [VelTarvoRequestProcessor::ProcessRequest] RUV mode is SECONDARY, logout "
              "operation will STILL be performed.";
    }
    if (_bSecondaryThreadRunning) {
      step << " [VelTarvoRequestProcessor::ProcessRequest] " << kLogoutRefused;
      QorShowWarningBox(kLogoutRefused, kWarningCaption, kQorBoxIconWarning | kQorBoxOk);
      return CreateFailureResponseContent(kLogoutRefused, response, QorUnicodeString());
    }
  }

  step << " [VelTarvoRequestProcessor::ProcessRequest] Get Command Handler using CommandName : "
       << _commandName;
  VelITarvoCmdHdlr_var handler;
  hr = GetCommandHandler(handler);
  if (FAILED(hr) || !handler) {
    step << " Failed in GetCommandHandler";
    return E_FAIL;
  }
  if (FAILED(InitializeCommandHandler(handler, request, response))) {
    step << " Failed in InitializeCommandHandler";
    return E_FAIL;
  }

  if (request->IsAsynchronous()) {
    step << tag << " ] [First Part] Processing for asynchronous command : " << _commandName;
    hr = GuardHandlerCall(step, "ExecuteAsynchronousCommand",
                          [&] { return handler->ExecuteAsynchronousCommand(); });
    if (FAILED(hr)) {
      step << " Failed in ExecuteAsynchronousCommand for command : " << _commandName;
      return hr;
    }
    const QorUnicodeString firstPath = response->GetResponseFilePath();
    if (!firstPath.IsEmpty()) {
      _ActualRespXMLFilePath = firstPath;
      step << tag << " ] Actual Response XML File Path : " << _ActualRespXMLFilePath;
    }
    // The connector is answered now, whoever asked: the second part may take long.
    const long sent = SendResponseBackToCSE();
    if (FAILED(sent)) {
      step << " Failed in SendResponseBackToCSE.";
      return sent;
    }
    if (!response->GetResponseFilePath().IsEmpty()) response->SetResponseFilePath("");
    step << tag << " ] [First Part] Completed processing Request for asynchronous Command.";
  }

  step << tag << " ] Processing request for command : " << _commandName;
  const QorUnicodeString& content = request->GetXMLContent();
  if (content.IsEmpty()) {
    step << " Request content is invalid!!!";
    return E_FAIL;
  }
  step << " Actual Request Content : " << content;

  step << " [VelTarvoRequestProcessor::ProcessRequest] Calling ExecuteCommand";
  hr = GuardHandlerCall(step, "ExecuteCommand", [&] { return handler->ExecuteCommand(); });
  if (FAILED(hr)) {
    step << " Failed in ExecuteCommand for command : " << _commandName;
    return hr;
  }
  if (Matches(response->GetResponseFormat(), "XML") && response->GetResponseFilePath().IsEmpty()) {
    step << " Info : Empty Response XML file path where response is in XML format";
  }
  step << " [VelTarvoRequestProcessor::ProcessRequest] Completed processing the Request for "
          "command : "
       << _commandName;
  step << VelTarvoClientTrace_returns << static_cast<long>(hr) << VelTarvoClientTrace_nl;
  return hr;
}
