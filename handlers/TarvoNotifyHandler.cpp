/*
 * Builds the DO message before answering, so a message that cannot be built, or comes out empty,
 * fails the command before its response document is written.
 */
#include "TarvoNotifyHandler.h"

#include <unistd.h>

#include <string>

HRESULT TarvoNotifyHandler::Run() {
  QorUnicodeString message;
  HRESULT hr = TarvoBuildElementText("do",
                                     {{"cname", _commandName},
                                      {"dirname", _spiRequest->GetDumpDirectory()},
                                      {"pid", std::to_string(static_cast<long>(getpid()))}},
                                     message);
  if (FAILED(hr) || message.IsEmpty()) return Fail("notify: the DO message could not be built");
  hr = Answer({{"do", "requested"}});
  if (FAILED(hr)) return hr;
  // Set only once the response document exists.
  _spiResponse->SetDOResponse(message);
  return S_OK;
}
