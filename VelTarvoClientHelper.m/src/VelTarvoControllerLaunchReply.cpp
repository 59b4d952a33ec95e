// VelTarvoController: the main listener's answer to a launch request, a "response" document that
// says whether the secondary listener runs, sent on the connection and left as "ThinResponse.xml"
// in the main listener's port-file directory.
#include <string>

#include "QorFiles.h"
#include "VelTarvoControllerImpl.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoTraceChannels.h"
#include "VelTarvoXmlElement.h"
#include "VelTarvoXmlOptions.h"

namespace {
constexpr char kSucceededText[] = " Successful ";
constexpr char kFailedText[] = " Failed to launch separate process.";
constexpr char kInvalidDirText[] = " Invalid Port File Directory Path.";
constexpr char kRefusedDirText[] = " The port-file directory is refused: ";
constexpr char kLaunchTag[] = "(LaunchSeparateProcess & result)";
}  // namespace

HRESULT VelTarvoController::Impl::SendResponseForLaunchProcess(unsigned char launchSucceeded,
                                                               const QorUnicodeString& refusal) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::SendResponseForLaunchProcess");
  if (!_spiClientContext) {
    step << veltarvo::kInvalidArguments;
    return E_INVALIDARG;
  }
  QorUnicodeString text = launchSucceeded ? kSucceededText : kFailedText;
  if (!launchSucceeded && !refusal.IsEmpty()) text = text + kRefusedDirText + refusal + ".";
  // The directory the context names, as it was opened and checked: the very handle the listener
  // (and its host) opened at the start while the context still names that one.
  QorUnicodeString portFileDir = _spiClientContext->GetPortFileDirPath();
  VelTarvoDirectoryHandle directory;
  if (portFileDir.IsEmpty() || FAILED(VelTarvoDirectoryHandle::Open(
                                   portFileDir, VelTarvoDirectoryHandle::Kind::kOwn, directory))) {
    step << kInvalidDirText;
    text = (launchSucceeded ? QorUnicodeString(kFailedText) : text) + kInvalidDirText;
  }
  step << " PortFileDirPath = " << portFileDir;
  step << " [" << _ThreadName << " ] Creating Thin response" << kLaunchTag << "...";

  QorUnicodeString thinResponse;
  if (FAILED(CreateThinResponse(portFileDir, directory, text, thinResponse, launchSucceeded))) {
    step << " [" << _ThreadName << " ] Failed in CreateThinResponse" << kLaunchTag << ".";
    return E_FAIL;
  }
  step << " [" << _ThreadName << "] Writing Thin response" << kLaunchTag << " with content = \n "
       << thinResponse;
  step << " [" << _ThreadName << "] Server Socket Connection : Write";
  HRESULT hr = WriteOnConnection(thinResponse);
  if (FAILED(hr)) {
    step << " Failed in Write.";
    // Only the main listener answers launch requests. It keeps its server socket: its loop drops
    // this client by listening for the next one.
    return E_FAIL;
  }
  step << " [ " << _ThreadName
       << " ] Server Socket Connection : Completed processing Actual Request";
  return hr;
}

HRESULT VelTarvoController::Impl::CreateThinResponse(const QorUnicodeString& portFileDir,
                                                     const VelTarvoDirectoryHandle& directory,
                                                     const QorUnicodeString& text,
                                                     QorUnicodeString& thinResponse,
                                                     unsigned char launchSucceeded) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::CreateThinResponse");
  if (portFileDir.IsEmpty() || !_spDOMDocumentBuilder) {
    step << veltarvo::kInvalidArguments;
    return E_INVALIDARG;
  }
  const VelTarvoXmlElement response{"response",
                                    {{"portfilepath", portFileDir, true},
                                     {"LaunchSeparateProcess", "true", true},
                                     {"result", launchSucceeded ? "success" : "failure", true}},
                                    text,
                                    {}};
  QorIDOMDocument_var document;
  VelTarvoXmlBuildFailure failure;
  HRESULT hr = VelTarvoBuildXmlDocument(_spDOMDocumentBuilder, response, document, &failure);
  if (FAILED(hr)) {
    if (std::string(failure.call) == "AppendChild" && !failure.forText) {
      step << " Failed in AppendChild.";
    }
    return hr;
  }

  const veltarvo::XmlOptions& utf8 = veltarvo::WriteUtf8();
  if (FAILED(_spDOMDocumentBuilder->Write(document, thinResponse, utf8.names, utf8.values))) {
    step << " [" << _ThreadName
         << "] Failed in QorIXMLDOMDocumentBuilder::Write of XML to QorUnicodeString.";
    return E_FAIL;
  }
  // Into the directory as it was opened, whatever stands at its path by now.
  const QorUnicodeString path = QorJoinPath(portFileDir, veltarvo::kThinResponseFileName);
  step << " [" << _ThreadName << "] Writing Thin Response at file path : " << path;
  hr = directory.ReplaceFile(veltarvo::kThinResponseFileName, thinResponse.view());
  if (FAILED(hr)) {
    // The copy on disk is a convenience; the answer on the connection is what the connector
    // waits for, so a full disk or an unwritable directory costs only the copy.
    step << " [" << _ThreadName
         << "] Failed in QorIXMLDOMDocumentBuilder::WriteToFile for Thin Response : " << path;
    step << " [" << _ThreadName << "] Sending the Thin Response without its copy on disk.";
    return S_FALSE;
  }
  return hr;
}
