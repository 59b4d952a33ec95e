// VelTarvoRequestProcessor::CreateFailureResponseContent: the failure document "Response.xml" in
// the request directory, named on the response object so the reply step sends it like any other
// response document.
#include <memory>

#include "QorFiles.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoTraceChannels.h"
#include "VelTarvoXmlOptions.h"

long VelTarvoRequestProcessor::CreateFailureResponseContent(const QorUnicodeString& reason,
                                                            VelITarvoResponse_var& response,
                                                            const QorUnicodeString& errorCode) {
  VelTarvoClientTraceStep step(gTraceDetails,
                               "VelTarvoRequestProcessor::CreateFailureResponseContent");
  if (!_spDOMDocumentBuilder || _ActualReqXMLDumpDirectory.IsEmpty() || !response) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }

  QorIDOMDocument_var document;
  HRESULT hr = _spDOMDocumentBuilder->CreateDocument(document);
  if (FAILED(hr) || !document) {
    step << " Failed in CreateDocument.";
    return FAILED(hr) ? hr : E_FAIL;
  }
  QorIDOMElement_var root;
  hr = document->CreateElement("response", root);
  if (FAILED(hr) || !root) {
    step << " Failed in CreateElement - response.";
    return FAILED(hr) ? hr : E_FAIL;
  }

  const QorUnicodeString cname = _mainCommandName.IsEmpty() ? _commandName : _mainCommandName;
  const QorUnicodeString cse =
      _spiClientContext ? _spiClientContext->GetIntegrationName() : QorUnicodeString();
  if (FAILED(hr = root->SetAttribute("result", "failure")) ||
      FAILED(hr = root->SetAttribute("cname", cname)) ||
      FAILED(hr = root->SetAttribute("cse", cse))) {
    step << " Failed in SetAttribute.";
    return hr;
  }
  if (!errorCode.IsEmpty()) root->SetAttribute("errorcode", errorCode);
  if (FAILED(hr = document->AppendChild(root))) {
    step << " Failed in AppendChild.";
    return hr;
  }

  QorIDOMElement_var info;
  if (FAILED(hr = document->CreateElement("info", info)) || !info) {
    step << " Failed in CreateElement - info.";
    return FAILED(hr) ? hr : E_FAIL;
  }
  if (FAILED(hr = root->AppendChild(info))) {
    step << " Failed in AppendChild";
    return hr;
  }
  QorIDOMElement_var reasonElement;
  if (FAILED(hr = document->CreateElement("reason", reasonElement)) || !reasonElement) {
    step << " Failed in CreateElement - reason";
    return FAILED(hr) ? hr : E_FAIL;
  }
  if (FAILED(hr = info->AppendChild(reasonElement))) {
    step << " Failed in AppendChild";
    return hr;
  }
  QorIDOMNode_var reasonText;
  if (FAILED(hr = document->CreateTextNode(reason, reasonText)) || !reasonText) {
    step << " Failed in CreateTextNode";
    return FAILED(hr) ? hr : E_FAIL;
  }
  if (FAILED(hr = reasonElement->AppendChild(reasonText))) {
    step << " Failed in AppendChild";
    return hr;
  }

  const QorUnicodeString fileName = "Response.xml";
  QorUnicodeString* madePath = nullptr;
  QorMakePath(&_ActualReqXMLDumpDirectory, &fileName, &madePath);
  const std::unique_ptr<QorUnicodeString> path(madePath);
  if (!path) {
    step << " Failed to build actual response XML File Path";
    return E_FAIL;
  }
  step << " Writing Actual Response at file path : " << *path;
  const veltarvo::XmlOptions& utf8 = veltarvo::WriteUtf8();
  hr = _spDOMDocumentBuilder->WriteToFile(document, *path, utf8.names, utf8.values);
  if (FAILED(hr)) {
    step << " Failed in QorIXMLDOMDocumentBuilder::WriteToFile for Thin Response : " << *path;
    return E_FAIL;
  }
  response->SetResponseFilePath(*path);
  step << VelTarvoClientTrace_returns << static_cast<long>(hr) << VelTarvoClientTrace_nl;
  return hr;
}
