/*
 * Four command handlers whose Run collects attributes, from the request or the factory's thread
 * registry, and returns Answer's result as its own.
 */
#include "TarvoBasicHandlers.h"

#include "VelTarvoCmdHdlrFactory.h"

HRESULT TarvoPingHandler::Run() {
  return Answer();
}

HRESULT TarvoEchoHandler::Run() {
  TarvoAttributes attributes;
  QorIDOMElement_var root = _spiRequest->GetRootElement();
  int count = 0;
  // Without a root or a count, the list stays empty and Answer still runs.
  if (root && SUCCEEDED(root->GetAttributeCount(count))) {
    for (int i = 0; i < count; ++i) {
      QorUnicodeString name;
      QorUnicodeString value;
      if (FAILED(root->GetAttributeAt(i, name, value))) continue;
      // These two are never echoed; cname="a" x="1" yields only x.
      if (name == "result" || name == "cname") continue;
      attributes.emplace_back(name, value);
    }
  }
  return Answer(attributes);
}

HRESULT TarvoRegistryInfoHandler::Run() {
  return Answer({{"registry", VelTarvoCmdHdlrFactory::GetThreadRegistry()}});
}

HRESULT TarvoDownloadHandler::Run() {
  TarvoAttributes attributes{{"requested", Attribute("cname")}};
  // An empty value is left out, whereas "requested" is passed even when empty.
  for (const char* name : {"mode", "action"}) {
    QorUnicodeString value = Attribute(name);
    if (!value.IsEmpty()) attributes.emplace_back(name, value);
  }
  return Answer(attributes);
}
