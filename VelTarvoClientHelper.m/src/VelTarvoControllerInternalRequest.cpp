// The internal exchanges of the listener controller: command document, thin request, and the
// wait for the request processor that runs them.
#include "VelTarvoControllerInternalRequest.h"

#include "QorFiles.h"
#include "VelTarvoControllerImpl.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoDumpUtils.h"
#include "VelTarvoRequestProcessor.h"

namespace veltarvo {

HRESULT WriteInternalRequest(VelTarvoClientTraceStep& step,
                             const VelTarvoDirectoryHandle& directory, const char* fileName,
                             const QorUnicodeString& document, const LiteralDocumentTexts& texts,
                             QorUnicodeString& thinRequest, VelTarvoDirectoryHandle& writtenIn) {
  step << " TARVOREQUEST Directory Path: " << directory.Path();
  if (!directory.IsOpen()) return S_OK;
  HRESULT hr = WriteLiteralDocument(step, directory, fileName, document, texts);
  if (FAILED(hr)) return hr;
  writtenIn = directory;
  VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(directory, fileName);
  thinRequest = InternalThinRequest(fileName, directory.Path());
  return hr;
}

QorUnicodeString AwaitInternalAnswer(VelTarvoRequestProcessor* processor,
                                     const VelTarvoDirectoryHandle& writtenIn,
                                     const char* fileName) {
  processor->Join();
  if (writtenIn.IsOpen()) writtenIn.RemoveFile(fileName);
  return processor->GetResponseContent();
}

}  // namespace veltarvo

HRESULT VelTarvoController::Impl::WriteInternalCommand(
    VelTarvoClientTraceStep& step, const char* commandName,
    const std::optional<QorUnicodeString>& mainCommandName, const char* fileName,
    const veltarvo::LiteralDocumentTexts& texts, QorUnicodeString& thinRequest,
    VelTarvoDirectoryHandle& writtenIn) {
  if (!_spiClientContext) {
    step << veltarvo::kInvalidArguments;
    return E_INVALIDARG;
  }
  const QorUnicodeString document = veltarvo::InternalCommandDocument(
      _spiClientContext->GetIntegrationName(), commandName, mainCommandName);
  return veltarvo::WriteInternalRequest(step, GetTarvoRequestUniqueDirectoryHandle(), fileName,
                                        document, texts, thinRequest, writtenIn);
}
