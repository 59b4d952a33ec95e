// The built-in "status" command: the agent's port (from its listener's port file), process id,
// integration name, the registry in use and the uptime in seconds, as attributes of the response.
// Made by the factory for one request.
// Thread-safety: as VelITarvoCmdHdlr.
#pragma once

#include "TarvoBuiltinHandler.h"

class TarvoStatusHandler : public TarvoBuiltinHandler {
 public:
  using TarvoBuiltinHandler::TarvoBuiltinHandler;

 protected:
  HRESULT Run() override;
};
