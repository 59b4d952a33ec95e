/*
 * Gives each session command two answers: the response document through Answer, then, only if that
 * succeeded, a content text set directly on the response object.
 */
#include "TarvoSessionHandlers.h"

HRESULT TarvoPreLoginExHandler::Run() {
  const QorUnicodeString answer(options().preLoginAnswer);
  TarvoAttributes attributes{{"answer", answer}};
  QorUnicodeString mainCommand = Attribute("maincname");
  if (!mainCommand.IsEmpty()) attributes.emplace_back("maincname", mainCommand);
  HRESULT hr = Answer(attributes);
  if (FAILED(hr)) return hr;
  _spiResponse->SetResponseContent(answer);
  return S_OK;
}

HRESULT TarvoLogoutHandler::Run() {
  HRESULT hr = Answer();
  if (FAILED(hr)) return hr;
  _spiResponse->SetResponseContent(kContent);
  return S_OK;
}
