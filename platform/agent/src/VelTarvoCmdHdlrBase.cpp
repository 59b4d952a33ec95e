// The command-handler base: keeps what the setters hand over. Portable code.
#include "VelTarvoCmdHdlrBase.h"

// Stores each object or name it is given in a member for a derived handler to use, and supplies
// default steps. Each setter replaces the earlier value and returns S_OK without checking its
// argument, so a null reference is stored as it is.
HRESULT VelTarvoCmdHdlrBase::QueryInterface(const QorIID& iid, void** out) {
  return QorQueryInterface<VelTarvoCmdHdlrBase, VelITarvoCmdHdlr>(this, iid, out);
}

HRESULT VelTarvoCmdHdlrBase::SetClientContext(VelITarvoClientContext_var context) {
  _spiClientContext = std::move(context);
  return S_OK;
}

HRESULT VelTarvoCmdHdlrBase::SetRequest(VelITarvoRequest_var request) {
  _spiRequest = std::move(request);
  return S_OK;
}

HRESULT VelTarvoCmdHdlrBase::SetResponse(VelITarvoResponse_var response) {
  _spiResponse = std::move(response);
  return S_OK;
}

HRESULT VelTarvoCmdHdlrBase::SetSharedMemoryForFCS(VelITarvoSharedMemory_var memory) {
  _spiSharedMemoryForFCS = std::move(memory);
  return S_OK;
}

HRESULT VelTarvoCmdHdlrBase::SetSharedMemoryForMCS(VelITarvoSharedMemory_var memory) {
  _spiSharedMemoryForMCS = std::move(memory);
  return S_OK;
}

HRESULT VelTarvoCmdHdlrBase::SetCommandName(const QorUnicodeString& name) {
  _commandName = name;
  return S_OK;
}

HRESULT VelTarvoCmdHdlrBase::Initialize() {
  return S_OK;
}

// Fails by default, unlike Initialize, so a handler without its own asynchronous body reports an
// error instead of a false success.
HRESULT VelTarvoCmdHdlrBase::ExecuteAsynchronousCommand() {
  return E_FAIL;
}
