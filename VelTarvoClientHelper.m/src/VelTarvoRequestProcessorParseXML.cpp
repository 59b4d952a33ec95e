// VelTarvoRequestProcessor: reading the command document into the request object, the processor
// and the client context, with the rewriting of download command names.
#include <utility>

#include "QorFiles.h"
#include "VelTarvoCache.h"
#include "VelTarvoClientUtils.h"
#include "VelTarvoControllerXmlParse.h"
#include "VelTarvoMatches.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoRequestProcessorSupport.h"
#include "VelTarvoSystemUtils.h"
#include "VelTarvoTraceChannels.h"
#include "VelTarvoXmlOptions.h"

using veltarvo::Matches;

namespace {

// A present attribute: the read succeeded and gave a value.
bool ReadPresent(QorIDOMElement_var& element, const char* name, QorUnicodeString& value) {
  return SUCCEEDED(element->GetAttribute(name, value)) && !value.IsEmpty();
}

// Where the root's plain attributes go: the request, the shared client context and the
// processor's main command name.
struct AttributeTargets {
  VelITarvoRequest_var& request;
  VelITarvoClientContext_var& context;
  QorUnicodeString& mainCommandName;
};

// One plain attribute of the root: read when wanted (always, without a test), traced with its
// label when present and then copied; an absent one is traced only where traceAbsence says so.
struct RootAttribute {
  const char* name;
  const char* label;
  bool traceAbsence;
  bool (*wanted)(AttributeTargets& to);
  void (*copy)(AttributeTargets& to, const QorUnicodeString& value);
};

unsigned char TrueUnless(const QorUnicodeString& value, const char* literal) {
  return Matches(value, literal) ? 0 : 1;
}

// In the order they are read (and traced).
const RootAttribute kRootAttributes[] = {
    {"maincname", " Main Command Name : ", false, nullptr,
     [](AttributeTargets& to, const QorUnicodeString& value) { to.mainCommandName = value; }},
    {"cse", " Integration Name : ", true, nullptr,
     [](AttributeTargets& to, const QorUnicodeString& value) {
       to.context->SetIntegrationName(value);
       if (to.request->GetIntegrationName().IsEmpty()) to.request->SetIntegrationName(value);
     }},
    // The first request that names an IID sets it for good.
    {"iid", " Integration ID : ", true,
     [](AttributeTargets& to) { return to.context->GetIID().IsEmpty(); },
     [](AttributeTargets& to, const QorUnicodeString& value) { to.context->SetIID(value); }},
    {"supportsecuritycontext", " Is Security Context Supported : ", false, nullptr,
     [](AttributeTargets& to, const QorUnicodeString& value) {
       const unsigned char supported = TrueUnless(value, "false");
       to.request->SetSecurityContextSupported(supported);
     }},
    {"encrypted", " Is Encrypted : ", false, nullptr,
     [](AttributeTargets& to, const QorUnicodeString& value) {
       const unsigned char encrypted = TrueUnless(value, "false");
       to.request->SetEncrypted(encrypted);
     }},
    {"ssologin", " Is SSOLogin: ", false, nullptr,
     [](AttributeTargets& to, const QorUnicodeString& value) {
       const unsigned char ssoLogin = Matches(value, "true") ? 1 : 0;
       to.request->SetSSOLogin(ssoLogin);
     }},
    {"securitycontext", " Security Context Name: ", false, nullptr,
     [](AttributeTargets& to, const QorUnicodeString& value) {
       to.request->SetSecurityContext(value);
       to.context->SetSecurityContextName(value);
     }},
    {"synchronous", " Synchronous : ", false, nullptr,
     [](AttributeTargets& to, const QorUnicodeString& value) {
       if (Matches(value, "false")) to.request->SetAsynchronous();
     }},
    {"canceloperation", " Cancel Operation : ", false, nullptr,
     [](AttributeTargets& to, const QorUnicodeString& value) {
       if (!Matches(value, "true")) return;
       const unsigned char cancel = 1;
       to.request->SetCancelOperation(cancel);
     }},
};

}  // namespace

// ParseXML's steps, in the order they run. Each writes its lines under ParseXML's trace step.
class VelTarvoRequestProcessor::ParseSteps {
 public:
  ParseSteps(VelTarvoRequestProcessor& processor, VelTarvoClientTraceStep& step)
      : p_(processor), step_(step) {}

  // The document parsed without validation, kept by the request with its path.
  HRESULT ParseDocument(const QorUnicodeString& path, VelITarvoRequest_var& request,
                        QorIDOMDocument_var& document) {
    step_ << " Parsing XML : " << path;
    request->SetRequestFilePath(path);
    QorUnicodeString dirName;
    QorUnicodeString fileName;
    QorSplitPathEx(&path, dirName, fileName);
    HRESULT hr = S_OK;
    if (p_._HandedCommandDocument && p_._HandedCommandDocumentName == fileName) {
      // Read and parsed by the listener, in this very directory, to choose the registry.
      document = std::exchange(p_._HandedCommandDocument, QorIDOMDocument_var());
    } else {
      // From the request directory as it was opened and checked, whatever stands at its path now.
      hr = veltarvo::ParseDocumentIn(p_._spDOMDocumentBuilder, p_._RequestDirectory, fileName,
                                     "TarvoRequest", document);
    }
    if (FAILED(hr) || !document) {
      step_ << " ERROR: Failed to parse XML request from CSE using InputSource as file.";
      if (FAILED(hr)) {
        VelTarvoSystemUtils::LogQorGetLastError(hr);
        return hr;
      }
      return E_FAIL;
    }
    request->SetDocument(document);
    return hr;
  }

  // The root element, whatever its name, kept by the request.
  HRESULT ReadRoot(QorIDOMDocument_var& document, VelITarvoRequest_var& request,
                   QorIDOMElement_var& root) {
    const HRESULT hr = document->GetDocumentElement(root);
    if (FAILED(hr)) return hr;
    if (!root) return E_FAIL;
    request->SetRootElement(root);
    QorUnicodeString rootName;
    if (SUCCEEDED(root->GetNodeName(rootName))) step_ << " Root Node Name : " << rootName;
    return hr;
  }

  // "cname", rewritten for the download family: the request's and the processor's command name.
  HRESULT ReadCommandName(QorIDOMElement_var& root, VelITarvoRequest_var& request) {
    QorUnicodeString name, mode, action;
    const HRESULT nameRead = root->GetAttribute("cname", name);
    root->GetAttribute("mode", mode);
    root->GetAttribute("action", action);
    name = DownloadVariant(name, mode, action, root);
    if (FAILED(nameRead) || name.IsEmpty()) {
      step_ << "Failed in GetAttribute for - cname - or no attribute found";
      return E_FAIL;
    }
    step_ << " Command Name : " << name;
    request->SetCommandName(name);
    p_._commandName = name;
    return nameRead;
  }

  // The plain attributes, by the table. One lookup each: linear in the root's attributes.
  void CopyPlainAttributes(QorIDOMElement_var& root, VelITarvoRequest_var& request) {
    AttributeTargets to{request, p_._spiClientContext, p_._mainCommandName};
    QorUnicodeString value;
    for (const RootAttribute& attribute : kRootAttributes) {
      if (attribute.wanted != nullptr && !attribute.wanted(to)) continue;
      if (ReadPresent(root, attribute.name, value)) {
        step_ << attribute.label << value;
        attribute.copy(to, value);
      } else if (attribute.traceAbsence) {
        step_ << "No attribute found named - " << attribute.name << " ";
      }
    }
  }

  // "mode" once more, for the extended-mode flag, which is always set. The read's result is
  // ParseXML's when it fails.
  HRESULT ReadExtendedMode(QorIDOMElement_var& root, VelITarvoRequest_var& request) {
    QorUnicodeString extendedMode;
    const HRESULT modeRead = root->GetAttribute("mode", extendedMode);
    step_ << " Is mode extended: " << extendedMode;
    const unsigned char extended = SUCCEEDED(modeRead) && Matches(extendedMode, "extended") ? 1 : 0;
    request->SetModeExtended(extended);
    return modeRead;
  }

  // In RUV secondary mode every command but preLoginEx brings its transient login values; an
  // incomplete set leaves the client context as it was.
  void TakeTransientLogin(QorIDOMElement_var& root) {
    if (!p_._spiClientContext->IsRUVSecondaryMode() || Matches(p_._commandName, "preLoginEx")) {
      return;
    }
    QorUnicodeString casTransient, passportUrl, tenant;
    VelTarvoClientUtils::ParseRUVModeTransientInfo(root, casTransient, passportUrl, tenant);
    if (casTransient.IsEmpty() || passportUrl.IsEmpty() || tenant.IsEmpty()) {
      step_ << " Failed in VelTarvoClientUtils::ParseRUVModeTransientInfo : Failed to get either "
               "of the required parameters(ruv_transient_info) i.e. cas_transient, passport_url, "
               "tenant in input request.";
      return;
    }
    step_ << " [RUV_MODE = SECONDARY] Transient Information from Input Request:";
    step_ << " CAS Transient URL    = " << casTransient;
    step_ << " Passport URL         = " << passportUrl;
    step_ << " Tenant               = " << tenant;
    p_._spiClientContext->SetRUVTransInfo(casTransient, passportUrl, tenant);
  }

  // The document written back as text, kept by the request. Untraced, nothing reads the text but
  // a handler that asks for it, so it is written then: a large document is not held as its text,
  // its tree and its written-back text at once.
  HRESULT KeepDocumentText(QorIDOMDocument_var& document, VelITarvoRequest_var& request) {
    if (!VelTarvoClientTrace::IsEnabled()) {
      return request->SetXMLContentSource([builder = p_._spDOMDocumentBuilder, document]() mutable {
        const veltarvo::XmlOptions& none = veltarvo::NoOptions();
        QorUnicodeString text;
        builder->Write(document, text, none.names, none.values);
        return text;
      });
    }
    const veltarvo::XmlOptions& none = veltarvo::NoOptions();
    QorUnicodeString xmlContent;
    const HRESULT hr =
        p_._spDOMDocumentBuilder->Write(document, xmlContent, none.names, none.values);
    if (FAILED(hr)) {
      step_ << " Failed in QorIXMLDOMDocumentBuilder::Write of XML to QorUnicodeString.";
      return E_FAIL;
    }
    const int size = xmlContent.GetLengthInByte();
    request->SetXMLContent(std::move(xmlContent));
    step_ << " Size of XML = " << size;
    return hr;
  }

 private:
  // Download commands are served by variants named after their mode, their file list and their
  // download mode; the first rule that holds wins, and the download mode is asked for only by
  // the rules that use it.
  QorUnicodeString DownloadVariant(const QorUnicodeString& name, const QorUnicodeString& mode,
                                   const QorUnicodeString& action, QorIDOMElement_var& root) {
    if (!mode.IsEmpty() && Matches(name, "checkoutEx")) return name + "_" + mode;
    if (name == "checkoutEx" && action.IsEmpty() && p_.isOverrideFinalRequest(root)) {
      return name + (IsGenericDownload() ? "_overridegenericdownload" : "_overridedownload");
    }
    if (action == "fileSizeCheck") {
      return name + (IsGenericDownload() ? "_filesizegenericdownload" : "_filesizedownload");
    }
    return name;
  }

  bool IsGenericDownload() { return p_.getDownloadMode() == "genericdownload"; }

  VelTarvoRequestProcessor& p_;
  VelTarvoClientTraceStep& step_;
};

long VelTarvoRequestProcessor::ParseXML(const QorUnicodeString& actualReqPath,
                                        VelITarvoRequest_var& request) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::ParseXML");
  if (actualReqPath.IsEmpty() || !_spSAX2Factory || !_spDOMDocumentBuilder || !request ||
      !_spiClientContext) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  ParseSteps steps(*this, step);
  QorIDOMDocument_var document;
  HRESULT hr = steps.ParseDocument(actualReqPath, request, document);
  if (FAILED(hr)) return hr;
  QorIDOMElement_var root;
  hr = steps.ReadRoot(document, request, root);
  if (FAILED(hr)) return hr;
  hr = steps.ReadCommandName(root, request);
  if (FAILED(hr)) return hr;
  steps.CopyPlainAttributes(root, request);
  const HRESULT modeRead = steps.ReadExtendedMode(root, request);
  steps.TakeTransientLogin(root);
  if (FAILED(modeRead)) return modeRead;
  return steps.KeepDocumentText(document, request);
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
