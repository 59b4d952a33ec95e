// VelTarvoController: the listener's own failure reply, for a request that it cannot hand to a
// request processor: "Response.xml" in the temporary directory and a thin response naming it, or
// the empty reply when the document cannot be written. Every failure writes the same document,
// replaced whole (a new file renamed over it), so a connector that reads the document of one
// failure while another is written never finds it empty or half written.
#include "QorCheck.h"
#include "QorEnvironment.h"
#include "QorFiles.h"
#include "VelTarvoControllerImpl.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoControllerTexts.h"
#include "VelTarvoTraceChannels.h"

namespace {
constexpr char kDefaultReason[] = "Internal error occurred while processing request.";
constexpr char kFailureDocumentHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><response "
    "result=\"failure\"><info><reason>";
constexpr char kFailureDocumentTail[] = "</reason></info></response>";
}  // namespace

HRESULT VelTarvoController::Impl::CreateFailureResponse(QorUnicodeString& thinResponse,
                                                        QorUnicodeString reason) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::CreateFailureResponse");
  QorUnicodeString tempDir = QorGetOfficialVariable(veltarvo::kTempVariable);
  step << " strQorTempDirPath = " << tempDir;
  if (tempDir.IsEmpty()) return S_OK;
  // The temporary directory as the host opened and checked it.
  VelTarvoDirectoryHandle temp;
  if (FAILED(VelTarvoDirectoryHandle::Open(tempDir, VelTarvoDirectoryHandle::Kind::kOwn, temp))) {
    step << " Temporary Directory refused (" << QorGetLastErrorText() << ") : " << tempDir;
    return E_FAIL;
  }

  // The reason is the fixed text in this system; it goes in as it is, like the rest of the text.
  if (reason.IsEmpty()) reason = kDefaultReason;
  const QorUnicodeString document = kFailureDocumentHead + reason + kFailureDocumentTail;
  HRESULT hr = temp.ReplaceFile(veltarvo::kResponseFileName, document.str());
  if (FAILED(hr)) {
    step << (hr == QOR_E_FILE_NOT_CREATED
                 ? " Error : Cannot open file  : "
                 : " Error : Failed while writing Content for failure response in file : ")
         << temp.PathOf(veltarvo::kResponseFileName);
    return hr;
  }
  step << " Created failure response and successfully wrote in XML File.";

  thinResponse = QorUnicodeString("<?xml version=\"1.0\"?><response dirname=\"") +
                 veltarvo::EscapeXml(tempDir) + "\" filename=\"" + veltarvo::kResponseFileName +
                 "\">SomeThing</response>";
  return hr;
}

HRESULT VelTarvoController::Impl::SendFailureResponse(QorUnicodeString reason) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::SendFailureResponse");
  QorUnicodeString thinResponse;
  if (FAILED(CreateFailureResponse(thinResponse, reason))) {
    // A document that cannot be written (a full or unwritable "QorTemp") is no reason to leave the
    // connector without an answer, nor to drop its connection: it gets the empty reply, which
    // names no document, as when there is no "QorTemp" at all.
    step << " Failed in CreateFailureResponse.";
    thinResponse = QorUnicodeString();
  }
  step << " Writing Failure Thin response with content = \n " << thinResponse;
  HRESULT hr = WriteOnConnection(thinResponse);
  if (FAILED(hr)) {
    step << " Failed to Write on Socket.";
    return hr;
  }
  step << " [ " << _ThreadName
       << " ] Server Socket Connection : Completed sending failure response.";
  return hr;
}
