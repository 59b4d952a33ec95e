// Reading thin requests and the transient login values, and finding the DO service's port file.
// Portable code.
#include "VelTarvoClientUtils.h"

#include <string>

#include "QorEnvironment.h"
#include "QorListValQorUnicodeString.h"
#include "VelTarvoAgentTrace.h"
#include "VelTarvoPathNames.h"

// Turns small XML inputs and the environment into plain strings for the caller, with no state kept
// between calls. Both XML readers clear their outputs first and fill them only once the checks
// have passed, so a failed call leaves them empty. The thin request arrives as text and is parsed
// here, while the transient values are read from an element that the caller has already parsed.
// The port file path comes from the environment or, failing that, from the temp directory.
HRESULT VelTarvoClientUtils::ParseThinReqToBuildActualReqPath(
    QorIXMLSAX2Factory_var& saxFactory, QorIXMLDOMDocumentBuilder_var& builder,
    const QorUnicodeString& thinRequest, QorUnicodeString& actualReqPath,
    QorUnicodeString& dumpDir) {
  VelTarvoClientTraceStep step(gAgentTrace,
                               "VelTarvoClientUtils::ParseThinReqToBuildActualReqPath");
  // These are cleared before thinRequest is read, so neither output may be the same object as
  // thinRequest.
  actualReqPath = QorUnicodeString();
  dumpDir = QorUnicodeString();
  if (!saxFactory || !builder || thinRequest.IsEmpty()) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  if (veltarvo_path::HasNul(thinRequest)) {
    step << " Thin request holds a NUL byte";
    return E_INVALIDARG;
  }

  QorIXMLInputSource_var source;
  HRESULT hr = saxFactory->CreateInputSourceFromString(thinRequest, "TarvoThinRequest", source);
  // A success code with a null source also counts as failure; E_FAIL then replaces it, so the
  // caller never sees success without a path.
  if (FAILED(hr) || !source) {
    step << " Failed to create the input source of the thin request";
    return FAILED(hr) ? hr : E_FAIL;
  }
  QorListValQorUnicodeString optionNames;
  QorListValQorUnicodeString optionValues;
  optionNames.Append("QorDoValidation");
  optionValues.Append("false");
  QorIDOMDocument_var document;
  hr = builder->Parse(source, document, optionNames, optionValues, QorIXMLEntityResolver_var(),
                      QorIXMLErrorHandler_var());
  if (FAILED(hr) || !document) {
    step << " Failed to parse the thin request";
    return FAILED(hr) ? hr : E_FAIL;
  }
  QorIDOMElement_var root;
  hr = document->GetDocumentElement(root);
  if (FAILED(hr) || !root) {
    step << " Thin request has no root element";
    return FAILED(hr) ? hr : E_FAIL;
  }

  QorUnicodeString dirname;
  QorUnicodeString filename;
  if (FAILED(root->GetAttribute("dirname", dirname)) ||
      FAILED(root->GetAttribute("filename", filename)) || dirname.IsEmpty() || filename.IsEmpty()) {
    step << " Thin request lacks dirname or filename";
    return E_INVALIDARG;
  }
  // Only filename is held to one component; dirname may have several levels and is checked just
  // for NUL.
  if (veltarvo_path::HasNul(dirname) || !veltarvo_path::IsSingleComponent(filename)) {
    step << " Thin request filename is not a single file name : " << filename;
    return E_INVALIDARG;
  }
  QorUnicodeString path = veltarvo_path::Join(dirname, filename);
  if (path.IsEmpty()) return E_FAIL;
  actualReqPath = path;
  dumpDir = dirname;
  return S_OK;
}

// Uses the first child element named ruv_transient_info and ignores later ones. S_FALSE means none
// was found; it passes a SUCCEEDED test, so callers must compare with S_OK before relying on the
// values.
HRESULT VelTarvoClientUtils::ParseRUVModeTransientInfo(QorIDOMElement_var root,
                                                       QorUnicodeString& casTransient,
                                                       QorUnicodeString& passportUrl,
                                                       QorUnicodeString& tenant) {
  casTransient = QorUnicodeString();
  passportUrl = QorUnicodeString();
  tenant = QorUnicodeString();
  if (!root) return E_INVALIDARG;

  QorIDOMNodeList_var children;
  HRESULT hr = root->GetChildNodes(children);
  if (FAILED(hr) || !children) return FAILED(hr) ? hr : E_FAIL;
  int count = 0;
  if (FAILED(children->GetLength(count))) return E_FAIL;
  for (int i = 0; i < count; ++i) {
    QorIDOMNode_var node;
    int type = QorIDOMNode::kOther;
    QorUnicodeString name;
    if (FAILED(children->Item(i, node)) || !node || FAILED(node->GetNodeType(type)) ||
        type != QorIDOMNode::kElement || FAILED(node->GetNodeName(name)) ||
        name != "ruv_transient_info") {
      continue;
    }
    QorIDOMElement_var info(node);
    if (!info) return E_FAIL;
    // All three are read into locals first: if the third read fails, the outputs are still empty
    // rather than partly filled.
    QorUnicodeString values[3];
    if (FAILED(info->GetAttribute("cas_transient", values[0])) ||
        FAILED(info->GetAttribute("passport_url", values[1])) ||
        FAILED(info->GetAttribute("tenant", values[2]))) {
      return E_FAIL;
    }
    VelTarvoTraceRegisterSecret(values[0].str());  // masked from here on, whoever traces it
    casTransient = values[0];
    passportUrl = values[1];
    tenant = values[2];
    return S_OK;
  }
  return S_FALSE;  // no transient information
}

QorUnicodeString VelTarvoClientUtils::GetDOServicePortFilePath() {
  const char* configured = QorGetEnv("TARVO_DO_SERVICE_PORT_FILE");
  if (configured != nullptr && *configured != '\0') return QorUnicodeString(configured);
  QorUnicodeString temp = QorGetOfficialVariable("QorTemp");
  if (temp.IsEmpty()) return QorUnicodeString();
  return veltarvo_path::Join(veltarvo_path::Join(temp, "DOService"), "vutengine.port");
}
