// VelTarvoRequestProcessor: finding the command handler in the registry in use and handing it the
// request's objects.
#include "VelTarvoCmdHdlrFactory.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoRequestProcessorSupport.h"
#include "VelTarvoTraceChannels.h"

using veltarvo::processor::GuardHandlerCall;

// Sets handler only on success; on every failure the caller's variable stays as it was.
// _commandName must be filled first, which ParseXML does, and it may be a rewritten variant:
// "checkoutEx" with mode "abc" is looked up as "checkoutEx_abc".
long VelTarvoRequestProcessor::GetCommandHandler(VelITarvoCmdHdlr_var& handler) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::GetCommandHandler");
  if (_commandName.IsEmpty()) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  VelTarvoCmdHdlrFactory* factory = VelTarvoCmdHdlrFactory::GetCmdHdlrFactory();
  if (factory == nullptr) {
    step << " Failed in VelTarvoCmdHdlrFactory::GetCmdHdlrFactory";
    return E_FAIL;
  }

  // Stays empty both without a client context and when the context names no registry, so both
  // cases fall back to the default.
  QorUnicodeString registry;
  if (_spiClientContext) registry = _spiClientContext->GetClientCmdRegistry();
  if (registry.IsEmpty()) {
    step << " EMPTY Command Registry, Set to default i.e. VelTarvoClientRegistry";
    registry = VelTarvoCmdHdlrFactory::kDefaultRegistry;
  }
  step << " [Client Context] Client command registry name : " << registry;
  // A failure here is only traced; whether a handler can be created below decides the result.
  if (FAILED(VelTarvoCmdHdlrFactory::InitializeCommandRegistry(registry))) {
    step << " Could not initialize Command Registry!!!";
  }

  step << " Create Command Handler Class for " << _commandName << " Command...";
  VelITarvoCmdHdlr* created = nullptr;
  const HRESULT hr = GuardHandlerCall(step, "CreateCmdHdlrObject", [&] {
    return factory->CreateCmdHdlrObject(_commandName, &created);
  });
  // Success without an object counts as a failure. Attach hands the reference held by the raw
  // pointer to handler, so no Release follows on this path.
  if (SUCCEEDED(hr) && created != nullptr) {
    handler.Attach(created);
    // Each path that obtained the factory ends with this call, after the last use of the factory
    // pointer.
    VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
    return hr;
  }
  // A failed call may still have delivered an object; its reference is given back here because
  // handler never takes it.
  if (created != nullptr) created->Release();
  step << " Failed in CreateCmdHdlrObject for command : " << _commandName;
  VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory();
  return E_FAIL;
}

// Stricter than GetCommandHandler, which manages without a client context: all six objects must be
// set before the first setter runs.
long VelTarvoRequestProcessor::InitializeCommandHandler(VelITarvoCmdHdlr_var& handler,
                                                        VelITarvoRequest_var& request,
                                                        VelITarvoResponse_var& response) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoRequestProcessor::InitializeCommandHandler");
  if (!handler || !_spiClientContext || !request || !response || !_spiSharedMemoryForFCS ||
      !_spiSharedMemoryForMCS) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  // The setters' results do not count: a handler that cannot work says so when it executes.
  GuardHandlerCall(step, "SetClientContext",
                   [&] { return handler->SetClientContext(_spiClientContext); });
  GuardHandlerCall(step, "SetRequest", [&] { return handler->SetRequest(request); });
  GuardHandlerCall(step, "SetResponse", [&] { return handler->SetResponse(response); });
  GuardHandlerCall(step, "SetSharedMemoryForFCS",
                   [&] { return handler->SetSharedMemoryForFCS(_spiSharedMemoryForFCS); });
  GuardHandlerCall(step, "SetSharedMemoryForMCS",
                   [&] { return handler->SetSharedMemoryForMCS(_spiSharedMemoryForMCS); });
  GuardHandlerCall(step, "SetCommandName", [&] { return handler->SetCommandName(_commandName); });
  // Comes last so that the handler already has its context, request, response, shared memories and
  // command name when it initializes.
  GuardHandlerCall(step, "Initialize", [&] { return handler->Initialize(); });
  // Means only that the calls were made, not that they succeeded.
  return S_OK;
}
