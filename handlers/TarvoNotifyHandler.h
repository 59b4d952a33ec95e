// The built-in "notify" command: succeeds at once and asks the request processor to tell the DO
// service, with a message naming the command, its request directory and the agent's process id.
// Made by the factory for one request.
// Thread-safety: as VelITarvoCmdHdlr.
#pragma once

#include "TarvoBuiltinHandler.h"

class TarvoNotifyHandler : public TarvoBuiltinHandler {
 public:
  using TarvoBuiltinHandler::TarvoBuiltinHandler;

 protected:
  HRESULT Run() override;
};
