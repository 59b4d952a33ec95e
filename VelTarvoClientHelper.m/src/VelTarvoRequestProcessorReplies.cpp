// VelTarvoRequestProcessor: what leaves the processor: the thin response naming the response
// document, written on the connection the request came from, and the message to the DO service.
#include "QorFiles.h"
#include "VelTarvoClientSocket.h"
#include "VelTarvoClientUtils.h"
#include "VelTarvoPathUtils.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoRequestProcessorSupport.h"
#include "VelTarvoTraceChannels.h"
#include "VelTarvoXmlElement.h"
#include "VelTarvoXmlOptions.h"

using veltarvo::processor::ThreadTag;

// Splits _ActualRespXMLFilePath into directory and file name and puts them as attributes on a
// single response element, so the reply carries the location of the response document and not its
// content. The path must be set before the call; an empty one, or a missing document builder,
// gives E_INVALIDARG and leaves thinResponse untouched.
long VelTarvoRequestProcessor::CreateThinResponse(QorUnicodeString& thinResponse) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::CreateThinResponse");
  if (_ActualRespXMLFilePath.IsEmpty() || !_spDOMDocumentBuilder) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  QorUnicodeString dirName, fileName;
  QorSplitPathEx(&_ActualRespXMLFilePath, dirName, fileName);
  const VelTarvoXmlElement response{
      "response", {{"dirname", dirName, true}, {"filename", fileName, true}}, "SomeThing", {}};
  QorIDOMDocument_var document;
  HRESULT hr = VelTarvoBuildXmlDocument(_spDOMDocumentBuilder, response, document);
  if (FAILED(hr)) return hr;

  // The reference stays valid because WriteUtf8 returns a function-local static; its names and
  // values are parallel lists, here the one pair QorEncoding and UTF-8.
  const veltarvo::XmlOptions& utf8 = veltarvo::WriteUtf8();
  hr = _spDOMDocumentBuilder->Write(document, thinResponse, utf8.names, utf8.values);
  if (FAILED(hr)) {
    step << " Failed in QorIXMLDOMDocumentBuilder::Write of XML to QorUnicodeString.";
    return E_FAIL;
  }
  // A name that is not a single file name (the command name is the connector's) is refused there.
  const QorUnicodeString dumpName =
      (_commandName.IsEmpty() ? QorUnicodeString("Default") : _commandName) + "_ThinResponse.xml";
  // The dump's outcome is not looked at, so hr is still that of Write and a failed dump does not
  // stop the reply. A command named logout gives logout_ThinResponse.xml, an empty name
  // Default_ThinResponse.xml.
  VelTarvoPathUtils::DumpFile(dumpName, _spDOMDocumentBuilder, document);
  return hr;
}

// RunFirstPartAndAnswer stores the first part's path, if there is one, before calling this, since
// CreateThinResponse reads the path from the member and not from an argument.
long VelTarvoRequestProcessor::SendResponseBackToCSE() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::SendResponseBackToCSE");
  const QorUnicodeString tag = ThreadTag(_ThreadName);
  if (!_spiConnection) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  step << tag << " ] Creating Thin response...";
  QorUnicodeString thinResponse;
  if (FAILED(CreateThinResponse(thinResponse))) {
    step << tag << " ] Failed in CreateThinResponse.";
    // Being negative, -1 satisfies the caller's FAILED test, but the specific code from
    // CreateThinResponse survives only in its own trace lines.
    return -1;
  }
  step << tag << " ] Writing Thin response with content = \n " << thinResponse;
  step << tag << " ] Server Socket Connection : Write";
  const HRESULT hr = _spiConnection->Write(thinResponse);
  if (FAILED(hr)) {
    step << tag << " ] Failed in Write.";
    return -1;
  }
  return hr;
}

// Uses a socket of its own for each message, independent of _spiConnection, so it works without a
// connector's connection.
long VelTarvoRequestProcessor::SendDOResponse(const QorUnicodeString& message) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::SendDOResponse");
  if (message.IsEmpty()) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  VelTarvoClientSocket socket(VelTarvoClientUtils::GetDOServicePortFilePath());
  HRESULT hr = socket.OpenConnection();
  if (FAILED(hr)) {
    step << " Failed while opening Client Socket connection with DO Service.";
    return hr;
  }
  step << " Client Socket connection with DO Service is opened.";
  hr = socket.Write(message);
  if (FAILED(hr)) {
    step << " Failed while writing on Client Socket connection with DO Service.";
    // hr keeps the write error, which is what the caller gets, whatever closing does.
    socket.CloseConnection();
    return hr;
  }
  step << " Write operation is completed on Client Socket connection with DO Service.";
  socket.CloseConnection();
  step << " Client Socket connection with DO Service is closed.";
  return hr;
}
