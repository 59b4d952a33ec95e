// The built-in session commands. "preLoginEx" answers with the configured text ("false" or
// "true"), which the listener reads to choose the specific registry of an integration; "logout"
// answers with a content that holds result="success" (after a connector's logout the library ends
// the process; the host's forced logout runs it at shutdown). Both also write their response
// document. Made by the factory for one request.
// Thread-safety: as VelITarvoCmdHdlr.
#pragma once

#include "TarvoBuiltinHandler.h"

class TarvoPreLoginExHandler : public TarvoBuiltinHandler {
 public:
  using TarvoBuiltinHandler::TarvoBuiltinHandler;

 protected:
  HRESULT Run() override;
};

class TarvoLogoutHandler : public TarvoBuiltinHandler {
 public:
  using TarvoBuiltinHandler::TarvoBuiltinHandler;
  static constexpr const char* kContent = "<response result=\"success\"/>";

 protected:
  HRESULT Run() override;
};
