// VelITarvoCmdHdlr: a command handler, made by VelTarvoCmdHdlrFactory for one command of one
// request. The request processor holds it for that request; it receives the request's objects
// through the setters, in the order listed, then Initialize, then runs.
// Thread-safety: belongs to one request-processor thread.
#pragma once

#include "QorBaseUnknown.h"
#include "QorUnicodeString.h"
#include "QorVar.h"
#include "VelITarvoClientContext.h"
#include "VelITarvoRequest.h"
#include "VelITarvoResponse.h"
#include "VelITarvoSharedMemory.h"

class VelITarvoCmdHdlr : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(VelITarvoCmdHdlr)

  virtual HRESULT SetClientContext(VelITarvoClientContext_var context) = 0;
  virtual HRESULT SetRequest(VelITarvoRequest_var request) = 0;
  virtual HRESULT SetResponse(VelITarvoResponse_var response) = 0;
  virtual HRESULT SetSharedMemoryForFCS(VelITarvoSharedMemory_var memory) = 0;
  virtual HRESULT SetSharedMemoryForMCS(VelITarvoSharedMemory_var memory) = 0;
  virtual HRESULT SetCommandName(const QorUnicodeString& name) = 0;
  virtual HRESULT Initialize() = 0;
  // Runs the command (the second part of an asynchronous one); fills the response.
  virtual HRESULT ExecuteCommand() = 0;
  // The first part of an asynchronous command; leaves a response document path on the response.
  virtual HRESULT ExecuteAsynchronousCommand() = 0;
};
QOR_DECLARE_VAR(VelITarvoCmdHdlr);
