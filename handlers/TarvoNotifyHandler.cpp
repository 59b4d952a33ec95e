#include "TarvoNotifyHandler.h"

#include <string>

#include "TarvoProcessId.h"

HRESULT TarvoNotifyHandler::Run() {
  QorUnicodeString message;
  HRESULT hr = TarvoBuildElementText("do",
                                     {{"cname", _commandName},
                                      {"dirname", _spiRequest->GetDumpDirectory()},
                                      {"pid", std::to_string(TarvoProcessId())}},
                                     message);
  if (FAILED(hr) || message.IsEmpty()) return Fail("notify: the DO message could not be built");
  hr = Answer({{"do", "requested"}});
  if (FAILED(hr)) return hr;
  _spiResponse->SetDOResponse(message);
  return S_OK;
}
