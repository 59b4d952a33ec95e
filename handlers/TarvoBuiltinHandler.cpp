#include "TarvoBuiltinHandler.h"

#include <atomic>

namespace {
std::atomic<int> gHandlersInUse{0};
}  // namespace

int TarvoBuiltinHandlersInUse() {
  return gHandlersInUse.load();
}

TarvoBuiltinHandler::TarvoBuiltinHandler(std::shared_ptr<const TarvoBuiltinOptions> options)
    : _options(std::move(options)) {
  gHandlersInUse.fetch_add(1);
}

TarvoBuiltinHandler::~TarvoBuiltinHandler() {
  gHandlersInUse.fetch_sub(1);
}

HRESULT TarvoBuiltinHandler::ExecuteCommand() {
  if (!_spiRequest || !_spiResponse) return E_INVALIDARG;
  return Run();
}

HRESULT TarvoBuiltinHandler::ExecuteAsynchronousCommand() {
  if (!_spiRequest || !_spiResponse) return E_INVALIDARG;
  HRESULT hr = Answer({{"stage", "accepted"}, {"final", kResponseFile}}, "", kAcceptedFile);
  if (SUCCEEDED(hr)) _finalOfAsynchronous = true;
  return hr;
}

QorUnicodeString TarvoBuiltinHandler::Attribute(const char* name) {
  QorUnicodeString value;
  if (!_spiRequest) return value;
  QorIDOMElement_var root = _spiRequest->GetRootElement();
  if (root) root->GetAttribute(name, value);
  return value;
}

HRESULT TarvoBuiltinHandler::Answer(const TarvoAttributes& attributes, const QorUnicodeString& text,
                                    const char* fileName) {
  TarvoAttributes all{{"result", "success"}, {"cname", _commandName}};
  // The final document of an asynchronous command says so, whatever the command answers (an
  // echoed "stage" would be a second attribute of that name).
  if (_finalOfAsynchronous) all.emplace_back("stage", "final");
  for (const auto& attribute : attributes) {
    if (!_finalOfAsynchronous || attribute.first != "stage") all.push_back(attribute);
  }
  QorUnicodeString path;
  std::string error;
  HRESULT hr =
      TarvoWriteResponseDocument(_spiRequest->GetDumpDirectoryHandle(),
                                 _spiRequest->GetDumpDirectory(), fileName, all, text, path, error);
  if (FAILED(hr)) return Fail(_commandName.str() + ": " + error);
  _spiResponse->SetResponseFilePath(path);
  _spiResponse->SetResponseFormat("XML");
  _spiResponse->SetStateCode("StateSuccessful");
  return S_OK;
}

HRESULT TarvoBuiltinHandler::Fail(const std::string& reason) {
  if (_spiResponse) _spiResponse->SetErrorMessage(reason);
  return E_FAIL;
}
