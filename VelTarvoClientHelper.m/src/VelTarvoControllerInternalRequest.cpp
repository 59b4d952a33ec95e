// The internal exchanges of the listener controller: command document, thin request, and the
// wait for the request processor that runs them.
#include "VelTarvoControllerInternalRequest.h"

#include "QorFiles.h"
#include "VelTarvoAtomicSlot.h"
#include "VelTarvoDumpUtils.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoSystemUtils.h"

namespace veltarvo {

HRESULT WriteInternalRequest(VelTarvoClientTraceStep& step, const QorUnicodeString& directory,
                             const char* fileName, const QorUnicodeString& document,
                             const LiteralDocumentTexts& texts, QorUnicodeString& thinRequest,
                             QorUnicodeString& documentPath) {
  step << " TARVOREQUEST Directory Path: " << directory;
  // Success with documentPath still empty; AwaitInternalAnswer tests for that before it looks for
  // a file to delete.
  if (directory.IsEmpty()) return S_OK;
  documentPath = QorJoinPath(directory, fileName);
  HRESULT hr = WriteLiteralDocument(step, documentPath, document, texts);
  if (FAILED(hr)) return hr;
  // Copied now because AwaitInternalAnswer deletes the original once the processor has been
  // joined.
  VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(documentPath);
  // Set only after the document is written, so a failed write leaves thinRequest as the caller
  // passed it.
  thinRequest = InternalThinRequest(fileName, directory);
  return hr;
}

QorUnicodeString AwaitInternalAnswer(VelTarvoRequestProcessor* processor,
                                     const QorUnicodeString& documentPath) {
  // Join comes first: until the thread has finished, it may still need the document, and its
  // answer may be incomplete.
  processor->Join();
  if (!documentPath.IsEmpty() && VelTarvoSystemUtils::Exists(documentPath)) {
    VelTarvoSystemUtils::RemoveFile(documentPath);
  }
  return processor->GetResponseContent();
}

void PublishFinishedProcessor(std::atomic<VelTarvoRequestProcessor*>& current,
                              VelTarvoRequestProcessor* processor) {
  // Ended while the caller is still its sole owner; after the swap, another thread may replace and
  // retire it.
  processor->End(0);
  QorThreads::Retire(SwapSlot(current, processor));
}

}  // namespace veltarvo
