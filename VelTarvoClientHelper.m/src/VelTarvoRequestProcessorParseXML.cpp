// VelTarvoRequestProcessor: reading the command document into the request object, the processor
// and the client context, with the rewriting of download command names.
#include "VelTarvoCache.h"
#include "VelTarvoClientUtils.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoRequestProcessorSupport.h"
#include "VelTarvoSystemUtils.h"
#include "VelTarvoTraceChannels.h"
#include "VelTarvoXmlOptions.h"

using veltarvo::processor::Matches;

namespace {

// A present attribute: the read succeeded and gave a value.
bool ReadPresent(QorIDOMElement_var& element, const char* name, QorUnicodeString& value) {
  return SUCCEEDED(element->GetAttribute(name, value)) && !value.IsEmpty();
}

}  // namespace

long VelTarvoRequestProcessor::ParseXML(const QorUnicodeString& actualReqPath,
                                        VelITarvoRequest_var& request) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::ParseXML");
  if (actualReqPath.IsEmpty() || !_spSAX2Factory || !_spDOMDocumentBuilder || !request ||
      !_spiClientContext) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  step << " Parsing XML : " << actualReqPath;
  request->SetRequestFilePath(actualReqPath);

  QorIXMLInputSource_var source;
  HRESULT hr = _spSAX2Factory->CreateInputSource(actualReqPath, "TarvoRequest", source);
  if (FAILED(hr)) return hr;
  if (!source) return E_FAIL;

  QorIDOMDocument_var document;
  const veltarvo::XmlOptions& parseOptions = veltarvo::ParseWithoutValidation();
  hr = _spDOMDocumentBuilder->Parse(source, document, parseOptions.names, parseOptions.values,
                                    QorIXMLEntityResolver_var(), QorIXMLErrorHandler_var());
  if (FAILED(hr) || !document) {
    step << " ERROR: Failed to parse XML request from CSE using InputSource as file.";
    if (FAILED(hr)) {
      VelTarvoSystemUtils::LogQorGetLastError(hr);
      return hr;
    }
    return E_FAIL;
  }
  request->SetDocument(document);

  QorIDOMElement_var root;
  hr = document->GetDocumentElement(root);
  if (FAILED(hr)) return hr;
  if (!root) return E_FAIL;
  request->SetRootElement(root);
  QorUnicodeString rootName;
  if (SUCCEEDED(root->GetNodeName(rootName))) step << " Root Node Name : " << rootName;

  QorUnicodeString name, mode, action;
  const HRESULT nameRead = root->GetAttribute("cname", name);
  root->GetAttribute("mode", mode);
  root->GetAttribute("action", action);

  // Download commands are served by variants named after their mode, their file list and their
  // download mode; the first rule that holds wins.
  if (!mode.IsEmpty() && Matches(name, "checkoutEx")) {
    name = name + "_" + mode;
  } else if (name == "checkoutEx" && action.IsEmpty() && isOverrideFinalRequest(root)) {
    name = name + (getDownloadMode() == "genericdownload" ? "_overridegenericdownload"
                                                          : "_overridedownload");
  } else if (action == "fileSizeCheck") {
    name = name + (getDownloadMode() == "genericdownload" ? "_filesizegenericdownload"
                                                          : "_filesizedownload");
  }

  if (FAILED(nameRead) || name.IsEmpty()) {
    step << "Failed in GetAttribute for - cname - or no attribute found";
    return E_FAIL;
  }
  step << " Command Name : " << name;
  request->SetCommandName(name);
  _commandName = name;

  QorUnicodeString value;
  if (ReadPresent(root, "maincname", value)) {
    step << " Main Command Name : " << value;
    _mainCommandName = value;
  }

  if (ReadPresent(root, "cse", value)) {
    step << " Integration Name : " << value;
    _spiClientContext->SetIntegrationName(value);
    if (request->GetIntegrationName().IsEmpty()) request->SetIntegrationName(value);
  } else {
    step << "No attribute found named - cse ";
  }

  if (_spiClientContext->GetIID().IsEmpty()) {
    if (ReadPresent(root, "iid", value)) {
      step << " Integration ID : " << value;
      _spiClientContext->SetIID(value);
    } else {
      step << "No attribute found named - iid ";
    }
  }

  if (ReadPresent(root, "supportsecuritycontext", value)) {
    step << " Is Security Context Supported : " << value;
    const unsigned char supported = Matches(value, "false") ? 0 : 1;
    request->SetSecurityContextSupported(supported);
  }
  if (ReadPresent(root, "encrypted", value)) {
    step << " Is Encrypted : " << value;
    const unsigned char encrypted = Matches(value, "false") ? 0 : 1;
    request->SetEncrypted(encrypted);
  }
  if (ReadPresent(root, "ssologin", value)) {
    step << " Is SSOLogin: " << value;
    const unsigned char ssoLogin = Matches(value, "true") ? 1 : 0;
    request->SetSSOLogin(ssoLogin);
  }
  if (ReadPresent(root, "securitycontext", value)) {
    step << " Security Context Name: " << value;
    request->SetSecurityContext(value);
    _spiClientContext->SetSecurityContextName(value);
  }
  if (ReadPresent(root, "synchronous", value)) {
    step << " Synchronous : " << value;
    if (Matches(value, "false")) request->SetAsynchronous();
  }
  if (ReadPresent(root, "canceloperation", value)) {
    step << " Cancel Operation : " << value;
    if (Matches(value, "true")) {
      const unsigned char cancel = 1;
      request->SetCancelOperation(cancel);
    }
  }

  QorUnicodeString extendedMode;
  const HRESULT modeRead = root->GetAttribute("mode", extendedMode);
  step << " Is mode extended: " << extendedMode;
  const unsigned char extended = SUCCEEDED(modeRead) && Matches(extendedMode, "extended") ? 1 : 0;
  request->SetModeExtended(extended);

  if (_spiClientContext->IsRUVSecondaryMode() && !Matches(_commandName, "preLoginEx")) {
    QorUnicodeString casTransient, passportUrl, tenant;
    VelTarvoClientUtils::ParseRUVModeTransientInfo(root, casTransient, passportUrl, tenant);
    if (casTransient.IsEmpty() || passportUrl.IsEmpty() || tenant.IsEmpty()) {
      step << " Failed in VelTarvoClientUtils::ParseRUVModeTransientInfo : Failed to get either "
              "of the required parameters(ruv_transient_info) i.e. cas_transient, passport_url, "
              "tenant in input request.";
    } else {
      step << " [RUV_MODE = SECONDARY] Transient Information from Input Request:";
      step << " CAS Transient URL    = " << casTransient;
      step << " Passport URL         = " << passportUrl;
      step << " Tenant               = " << tenant;
      _spiClientContext->SetRUVTransInfo(casTransient, passportUrl, tenant);
    }
  }

  if (FAILED(modeRead)) return modeRead;

  QorUnicodeString xmlContent;
  const veltarvo::XmlOptions& none = veltarvo::NoOptions();
  hr = _spDOMDocumentBuilder->Write(document, xmlContent, none.names, none.values);
  if (FAILED(hr)) {
    step << " Failed in QorIXMLDOMDocumentBuilder::Write of XML to QorUnicodeString.";
    return E_FAIL;
  }
  const int size = xmlContent.GetLengthInByte();
  request->SetXMLContent(std::move(xmlContent));
  step << " Size of XML = " << size;
  return hr;
}

unsigned char VelTarvoRequestProcessor::isOverrideFinalRequest(QorIDOMElement_var root) {
  if (!root) return 0;
  QorIDOMElement_var scope = root;
  QorIDOMNodeList_var infos;
  int infoCount = 0;
  if (SUCCEEDED(root->GetElementsByTagName("info", infos)) && infos &&
      SUCCEEDED(infos->GetLength(infoCount)) && infoCount > 0) {
    QorIDOMNode_var first;
    if (SUCCEEDED(infos->Item(0, first)) && first) {
      QorIDOMElement_var info = first;
      if (info) scope = info;
    }
  }
  QorIDOMNodeList_var fileLists;
  int fileListCount = 0;
  if (FAILED(scope->GetElementsByTagName("filelist", fileLists)) || !fileLists ||
      FAILED(fileLists->GetLength(fileListCount))) {
    return 0;
  }
  return fileListCount > 0 ? 1 : 0;
}

QorUnicodeString VelTarvoRequestProcessor::getDownloadMode() {
  QorIDOMElement_var downloadCommand = VelTarvoCache::GetCache("download_command");
  QorUnicodeString downloadMode;
  if (downloadCommand) downloadCommand->GetAttribute("mode", downloadMode);
  return downloadMode;
}
