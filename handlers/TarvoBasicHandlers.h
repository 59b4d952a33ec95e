// Built-in commands that answer at once: "ping", "echo", the registry-specific "wlnInfo" and
// "morvInfo", and the download family ("checkoutEx" and its rewritten names), which records the
// name it was reached under. Made by the factory for one request.
// Thread-safety: as VelITarvoCmdHdlr.
#pragma once

#include "TarvoBuiltinHandler.h"

class TarvoPingHandler : public TarvoBuiltinHandler {
 public:
  using TarvoBuiltinHandler::TarvoBuiltinHandler;

 protected:
  HRESULT Run() override;
};

// Answers with every attribute of the command document's root, except "result" and "cname",
// which stay the answer's own.
class TarvoEchoHandler : public TarvoBuiltinHandler {
 public:
  using TarvoBuiltinHandler::TarvoBuiltinHandler;

 protected:
  HRESULT Run() override;
};

// Names the registry that served it ("registry").
class TarvoRegistryInfoHandler : public TarvoBuiltinHandler {
 public:
  using TarvoBuiltinHandler::TarvoBuiltinHandler;

 protected:
  HRESULT Run() override;
};

// "cname" is the name the request reached it under; "requested" is the document's own "cname",
// with its "mode" and "action" when present.
class TarvoDownloadHandler : public TarvoBuiltinHandler {
 public:
  using TarvoBuiltinHandler::TarvoBuiltinHandler;

 protected:
  HRESULT Run() override;
};
