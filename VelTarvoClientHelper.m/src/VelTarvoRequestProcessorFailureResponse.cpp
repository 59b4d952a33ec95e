// VelTarvoRequestProcessor::CreateFailureResponseContent: the failure document "Response.xml" in
// the request directory (in the temporary directory, under a name of its own, for a request that
// has no usable directory), named on the response object so the reply step sends it like any
// other response document.
#include <string>

#include "QorEnvironment.h"
#include "QorFiles.h"
#include "QorUuid.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoTraceChannels.h"
#include "VelTarvoXmlElement.h"
#include "VelTarvoXmlOptions.h"

namespace {

// The line that each call of the document's build traces when it fails.
std::string FailedCallTrace(const VelTarvoXmlBuildFailure& failure) {
  const std::string call = failure.call;
  const std::string& element = failure.element.str();
  if (call == "CreateElement")
    return " Failed in CreateElement - " + element + (element == "reason" ? "" : ".");
  if (call == "AppendChild")
    return element == "response" ? " Failed in AppendChild." : " Failed in AppendChild";
  if (call == "CreateTextNode") return " Failed in CreateTextNode";
  return " Failed in " + call + ".";  // CreateDocument, SetAttribute
}

// The temporary directory takes the failure documents of every request that has no directory of
// its own to answer in: each gets a name no other request's can take, so none is replaced before
// its connector has read it.
QorUnicodeString FailureDocumentName(const QorUnicodeString& directory) {
  if (!(directory == QorGetOfficialVariable("QorTemp"))) return "Response.xml";
  char uuid[QorUuid::kTextSize] = {};
  QorUuid().UUID_to_chaine(uuid, 0);
  return QorUnicodeString("Response-") + uuid + ".xml";
}

}  // namespace

long VelTarvoRequestProcessor::CreateFailureResponseContent(const QorUnicodeString& reason,
                                                            VelITarvoResponse_var& response,
                                                            const QorUnicodeString& errorCode) {
  VelTarvoClientTraceStep step(gTraceDetails,
                               "VelTarvoRequestProcessor::CreateFailureResponseContent");
  if (!_spDOMDocumentBuilder || _ActualReqXMLDumpDirectory.IsEmpty() || !response) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }

  // <response result="failure" cname=".." cse=".." [errorcode=".."]><info><reason>..</reason>
  // </info></response>; an error code the document cannot hold is left out, and characters of the
  // reason that it cannot hold are replaced (the reason may be a handler's message).
  const QorUnicodeString cname = _mainCommandName.IsEmpty() ? _commandName : _mainCommandName;
  const QorUnicodeString cse =
      _spiClientContext ? _spiClientContext->GetIntegrationName() : QorUnicodeString();
  VelTarvoXmlElement root{"response",
                          {{"result", "failure"}, {"cname", cname}, {"cse", cse}},
                          "",
                          {{"info", {}, "", {{"reason", {}, QorMakeXmlText(reason), {}}}}}};
  if (!errorCode.IsEmpty()) root.attributes.push_back({"errorcode", errorCode, true});
  QorIDOMDocument_var document;
  VelTarvoXmlBuildFailure failure;
  HRESULT hr = VelTarvoBuildXmlDocument(_spDOMDocumentBuilder, root, document, &failure);
  if (FAILED(hr)) {
    step << FailedCallTrace(failure);
    return hr;
  }

  const QorUnicodeString name = FailureDocumentName(_ActualReqXMLDumpDirectory);
  const QorUnicodeString path = QorJoinPath(_ActualReqXMLDumpDirectory, name);
  step << " Writing Actual Response at file path : " << path;
  // Into the request directory as it was opened and checked (whole, as WriteToFile writes it).
  const veltarvo::XmlOptions& utf8 = veltarvo::WriteUtf8();
  QorUnicodeString text;
  hr = _spDOMDocumentBuilder->Write(document, text, utf8.names, utf8.values);
  if (SUCCEEDED(hr)) hr = _RequestDirectory.ReplaceFile(name, text.view());
  if (FAILED(hr)) {
    step << " Failed in QorIXMLDOMDocumentBuilder::WriteToFile for Thin Response : " << path;
    return E_FAIL;
  }
  response->SetResponseFilePath(path);
  step << VelTarvoClientTrace_returns << static_cast<long>(hr) << VelTarvoClientTrace_nl;
  return hr;
}
