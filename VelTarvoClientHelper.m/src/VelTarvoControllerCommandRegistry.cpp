// VelTarvoController: the choice of the command registry for a client context, from the default
// registry or, for commands it does not know, through an internal preLoginEx request to the server.
#include "QorCheck.h"
#include "QorFiles.h"
#include "VelTarvoClientUtils.h"
#include "VelTarvoCmdHdlrFactory.h"
#include "VelTarvoControllerImpl.h"
#include "VelTarvoControllerInternalRequest.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoControllerTexts.h"
#include "VelTarvoControllerXmlParse.h"
#include "VelTarvoMatches.h"
#include "VelTarvoTraceChannels.h"

using veltarvo::Matches;

namespace {

// The attribute name of root into value: the read's result, or E_FAIL with the trace missing when
// it cannot be read or is empty.
HRESULT ReadRequiredAttribute(VelTarvoClientTraceStep& step, QorIDOMElement_var& root,
                              const char* name, const char* missing, QorUnicodeString& value) {
  const HRESULT hr = root->GetAttribute(name, value);
  // The read's own success code is passed on rather than a fixed S_OK, and it can become the final
  // result of ParseActualReqXML. An attribute that is present but empty counts as missing,
  // although the read itself succeeded.
  if (SUCCEEDED(hr) && !value.IsEmpty()) return hr;
  step << missing;
  return E_FAIL;
}

}  // namespace

// Goes from the thin request to the command name in three steps: resolve the path of the actual
// request file, open its directory, then parse the file inside that open directory. Besides the
// name, it leaves the directory handle, the parsed document and its file name in the _Chosen
// members, which StartRequestProcessorThread later moves into the processor that answers the
// connector.
HRESULT VelTarvoController::Impl::ProcessRequestForClientContext(
    const QorUnicodeString& thinRequest, QorUnicodeString& mainCommandName) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::ProcessRequestForClientContext");
  if (thinRequest.IsEmpty()) {
    step << veltarvo::kInvalidArguments;
    return E_INVALIDARG;
  }
  step << " Parse Thin Request to get Actual Request XML File Path";
  QorUnicodeString actualReqPath;
  QorUnicodeString requestDir;
  HRESULT hr = VelTarvoClientUtils::ParseThinReqToBuildActualReqPath(
      _spSAX2Factory, _spDOMDocumentBuilder, thinRequest, actualReqPath, requestDir);
  // A call that succeeds but yields no path must not be returned as it is, since the caller tests
  // only FAILED; it is turned into E_FAIL.
  if (FAILED(hr) || actualReqPath.IsEmpty()) {
    step << " Failed in ParseThinReqToBuildActualReqPath";
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Not read from a directory that another user could have filled (see the request processor),
  // nor from one that is missing, and read from the directory that was checked.
  VelTarvoDirectoryHandle directory;
  // Whatever the reason the open failed, the caller gets E_ACCESSDENIED; the actual cause is only
  // in the trace.
  if (FAILED(VelTarvoDirectoryHandle::Open(requestDir, VelTarvoDirectoryHandle::Kind::kGiven,
                                           directory))) {
    step << " Request directory refused (" << QorGetLastErrorText() << ") : " << requestDir;
    return E_ACCESSDENIED;
  }
  step << " Actual Request XML File Path : " << actualReqPath;
  // The request processor that serves this thin request works in the same open directory.
  _ChosenRequestDirectory = directory;
  hr = ParseActualReqXML(directory, actualReqPath, mainCommandName);
  if (FAILED(hr)) step << " Failed in ParseActualReqXML.";
  return hr;
}

// Reads the command name and the integration name from the root element and writes the latter into
// the client context. In RUV secondary mode the login values are required as well. The context is
// updated step by step, so a failure in the RUV part leaves the new integration name in place.
HRESULT VelTarvoController::Impl::ParseActualReqXML(const VelTarvoDirectoryHandle& requestDir,
                                                    const QorUnicodeString& actualReqPath,
                                                    QorUnicodeString& mainCommandName) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::ParseActualReqXML");
  if (actualReqPath.IsEmpty() || !_spSAX2Factory || !_spDOMDocumentBuilder || !_spiClientContext) {
    step << veltarvo::kInvalidArguments;
    return E_INVALIDARG;
  }
  step << " Parsing XML : " << actualReqPath;
  QorUnicodeString dirName;
  QorUnicodeString fileName;
  // Only the file name is used from here on: the file is looked up in the directory handle already
  // opened, so the path is not resolved a second time.
  QorSplitPathEx(&actualReqPath, dirName, fileName);

  QorIDOMDocument_var document;
  // The whole tree: the request processor that serves this thin request is handed it, so that the
  // document is read and built once.
  HRESULT hr = veltarvo::ParseDocumentIn(_spDOMDocumentBuilder, requestDir, fileName,
                                         "TarvoLoginExRequest", document);
  if (FAILED(hr)) {
    step << " ERROR: Failed to parse XML String using inputSource as file.";
    return E_FAIL;
  }
  // Document and file name are stored as a pair, before the attributes are checked, because
  // StartRequestProcessorThread hands both over in one UseCommandDocument call. Replace one only
  // together with the other.
  _ChosenCommandDocument = document;
  _ChosenCommandDocumentName = fileName;
  QorIDOMElement_var root;
  hr = document->GetDocumentElement(root);
  if (FAILED(hr) || !root) return FAILED(hr) ? hr : E_FAIL;
  QorUnicodeString rootName;
  // The root's name serves the trace alone; failing to read it does not fail the request.
  if (SUCCEEDED(root->GetNodeName(rootName))) step << " Root Node Name : " << rootName;

  QorUnicodeString commandName;
  hr = ReadRequiredAttribute(step, root, "cname",
                             "Failed in GetAttribute for - cname - or no attribute found",
                             commandName);
  if (FAILED(hr)) return hr;
  step << " Main Command Name : " << commandName;
  // Set before the remaining checks, so the caller may find a name here even when this method
  // fails; the HRESULT decides, not the name.
  mainCommandName = commandName;

  QorUnicodeString integrationName;
  hr = ReadRequiredAttribute(step, root, "cse", "No attribute found named - cse ", integrationName);
  if (FAILED(hr)) return hr;
  step << " Integration Name : " << integrationName;
  step << " Updating Client Context with Integration Name : " << integrationName;
  _spiClientContext->SetIntegrationName(integrationName);
  // Outside RUV secondary mode the two attributes are enough, and the result is that of reading
  // cse.
  if (!_spiClientContext->IsRUVSecondaryMode()) return hr;

  QorUnicodeString casTransient;
  QorUnicodeString passportUrl;
  QorUnicodeString tenant;
  HRESULT ruv =
      VelTarvoClientUtils::ParseRUVModeTransientInfo(root, casTransient, passportUrl, tenant);
  // All three values are needed together. With a CAS URL and a passport URL but an empty tenant,
  // for example, SetRUVTransInfo is not called and the request fails with E_FAIL.
  if (SUCCEEDED(ruv) && !casTransient.IsEmpty() && !passportUrl.IsEmpty() && !tenant.IsEmpty()) {
    step << " [RUV_MODE = SECONDARY] Update Client Context with Transient Information from Input "
            "Request:";
    step << " CAS Transient URL    = " << casTransient;
    step << " Passport URL         = " << passportUrl;
    step << " Tenant               = " << tenant;
    _spiClientContext->SetRUVTransInfo(casTransient, passportUrl, tenant);
    return ruv;
  }
  step << " Failed in VelTarvoClientUtils::ParseRUVModeTransientInfo : Failed to get either of the "
          "required parameters(ruv_transient_info) i.e. cas_transient, passport_url, tenant in "
          "input request.";
  return E_FAIL;
}

// Returns 1 only when a handler name was found. Every failure also gives 0, so the caller cannot
// tell an unknown command from a registry that would not initialize, and in both cases goes on to
// ask the server.
unsigned char VelTarvoController::Impl::IsInDefaultCommandRegistry(
    const QorUnicodeString& commandName) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::IsInDefaultCommandRegistry");
  if (commandName.IsEmpty()) {
    step << veltarvo::kInvalidArguments;
    return 0;
  }
  VelTarvoCmdHdlrFactory* factory = VelTarvoCmdHdlrFactory::GetCmdHdlrFactory();
  if (!factory) {
    step << " Failed in VelTarvoCmdHdlrFactory::GetCmdHdlrFactory";
    return 0;
  }
  // From here on, each way out calls DeleteCmdHdlrFactory once, to pair with the GetCmdHdlrFactory
  // above; a new early return must do the same.
  if (FAILED(VelTarvoCmdHdlrFactory::InitializeCommandRegistry(
          VelTarvoCmdHdlrFactory::kDefaultRegistry))) {
    step << " Could not initialize Default Command Registry!!!";
    VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
    return 0;
  }
  step << " Look up in Default Command Registry for " << commandName;
  QorUnicodeString handlerName;
  // The lookup's result is judged by whether handlerName was filled. It is a local string, so it
  // can still be tested after the factory has been let go.
  factory->LookupCommandName(commandName, handlerName, 0);
  VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
  if (!handlerName.IsEmpty()) return 1;
  step << commandName << " : Command name is not found in Default Command Registry.";
  return 0;
}

// The braced texts are traces for, in order, the request's content, a failed write and a
// successful one. The caller needs both outputs: thinRequest to launch the processor, and
// writtenIn to find the answer afterwards.
HRESULT VelTarvoController::Impl::PreparePreLoginExRequest(const QorUnicodeString& mainCommandName,
                                                           QorUnicodeString& thinRequest,
                                                           VelTarvoDirectoryHandle& writtenIn) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::PreparePreLoginExRequest");
  return WriteInternalCommand(
      step, "preLoginEx", mainCommandName, veltarvo::kPreLoginExFileName,
      {" Content of PreLoginEx XML request : \n ",
       " Error : Failed while writing preLoginEx content in file : ",
       " Created preLoginEx request content and successfully wrote in XML File."},
      thinRequest, writtenIn);
}

// Must run before the connector's request is launched, as it fills the _Chosen members that launch
// takes. A command in the default registry is settled locally; any other costs a full exchange
// with the server, during which the calling thread waits.
HRESULT VelTarvoController::Impl::PopulateClientContextForCommandRegistry(
    const QorUnicodeString& thinRequest) {
  VelTarvoClientTraceStep step(gTraceDetails,
                               "VelTarvoController::PopulateClientContextForCommandRegistry");
  if (!_spiClientContext) {
    step << veltarvo::kInvalidArguments;
    return E_INVALIDARG;
  }
  QorUnicodeString mainCommandName;
  HRESULT hr = ProcessRequestForClientContext(thinRequest, mainCommandName);
  if (FAILED(hr)) {
    step << " Failed in ProcessRequestForClientContext ";
    return hr;
  }
  if (IsInDefaultCommandRegistry(mainCommandName)) {
    step << " Setting DEFAULT Command Registry for : " << mainCommandName;
    _spiClientContext->SetCommandRegistry(VelTarvoCmdHdlrFactory::kDefaultRegistry);
    return hr;
  }

  step << " Setting SPECAIL Command Registry for : " << mainCommandName;
  QorUnicodeString preLoginExRequest;
  VelTarvoDirectoryHandle writtenIn;
  PreparePreLoginExRequest(mainCommandName, preLoginExRequest, writtenIn);
  step << " [ " << _ThreadName << " ] Content for preLoginEx Thin Request : \n "
       << preLoginExRequest;

  // Owned here alone until it has been joined and read; published only then, so no other thread
  // can retire it while this one waits for it.
  VelTarvoRequestProcessor* processor = nullptr;
  // The 0 means that no reply goes to the connector. It also makes StartRequestProcessorThread
  // leave the _Chosen directory and document alone, so they are still there for the connector's
  // own request. An empty thin request is refused there and ends here as E_FAIL.
  if (FAILED(StartRequestProcessorThread(preLoginExRequest, 0, processor))) {
    step << " [ " << _ThreadName
         << " ] Failed in LaunchRequestProcessorThread for processing preLoginEx request.";
    return E_FAIL;
  }
  const QorUnicodeString answer =
      veltarvo::AwaitInternalAnswer(processor, writtenIn, veltarvo::kPreLoginExFileName);
  const bool answered = !answer.IsEmpty();
  if (answered) {
    step << " [ " << _ThreadName << " ] Closing the Request Processor Thread(preLoginEx).";
  } else {
    step << " [ " << _ThreadName << " ] Invalid server response for preLoginEx request.";
  }
  // Done before the answer is judged, so that the processor is handed over on failure too. Do not
  // touch the pointer after this call: another thread may exchange it out of the member and retire
  // it.
  PublishFinishedProcessor(processor);
  if (!answered) return E_FAIL;

  step << " Server response CDATA node value = " << answer;
  step << " Registered Product Name = " << (Matches(answer, "true") ? "ZEP" : "VUT");
  // An answer matching "false" picks kWLNRegistry; any other non-empty answer, "true" included,
  // picks kMorvRegistry. An empty one has already returned above.
  const char* registry = Matches(answer, "false") ? VelTarvoCmdHdlrFactory::kWLNRegistry
                                                  : VelTarvoCmdHdlrFactory::kMorvRegistry;
  step << " Specific Command Registry Class = " << registry;
  // The context gets the registry name before the registry is initialized, so it keeps that name
  // even if one of the steps below fails.
  _spiClientContext->SetCommandRegistry(registry);
  step << " Started initializing Command Registry using Specific Command Registry Class i.e. "
       << registry;

  VelTarvoCmdHdlrFactory* factory = VelTarvoCmdHdlrFactory::GetCmdHdlrFactory();
  if (!factory) {
    step << " Failed in VelTarvoCmdHdlrFactory::GetCmdHdlrFactory";
    return E_FAIL;
  }
  step << " [Client Context] Client command registry name : " << registry;
  // This result becomes the method's own. A failure does not return at once, because the factory
  // must still be released below.
  hr = VelTarvoCmdHdlrFactory::InitializeCommandRegistry(registry);
  if (FAILED(hr)) step << " Could not initialize Command Registry!!!";
  VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
  step << " Completed initializing Command Registry using Specific Command Registry Class i.e. "
       << registry;
  return hr;
}
