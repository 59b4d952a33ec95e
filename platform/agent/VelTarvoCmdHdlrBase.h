// VelTarvoCmdHdlrBase: a convenient base for command handlers. Keeps what the setters hand over
// in protected members; ExecuteAsynchronousCommand fails unless overridden.
// Thread-safety: as VelITarvoCmdHdlr.
#pragma once

#include "QorBaseUnknown.h"
#include "VelITarvoCmdHdlr.h"

class VelTarvoCmdHdlrBase : public QorBaseUnknown, public VelITarvoCmdHdlr {
 public:
  // QorIUnknown
  HRESULT QueryInterface(const QorIID& iid, void** out) override;

  // VelITarvoCmdHdlr
  HRESULT SetClientContext(VelITarvoClientContext_var context) override;
  HRESULT SetRequest(VelITarvoRequest_var request) override;
  HRESULT SetResponse(VelITarvoResponse_var response) override;
  HRESULT SetSharedMemoryForFCS(VelITarvoSharedMemory_var memory) override;
  HRESULT SetSharedMemoryForMCS(VelITarvoSharedMemory_var memory) override;
  HRESULT SetCommandName(const QorUnicodeString& name) override;
  HRESULT Initialize() override;
  HRESULT ExecuteAsynchronousCommand() override;

 protected:
  ~VelTarvoCmdHdlrBase() override = default;

  VelITarvoClientContext_var _spiClientContext;
  VelITarvoRequest_var _spiRequest;
  VelITarvoResponse_var _spiResponse;
  VelITarvoSharedMemory_var _spiSharedMemoryForFCS;
  VelITarvoSharedMemory_var _spiSharedMemoryForMCS;
  QorUnicodeString _commandName;
};
