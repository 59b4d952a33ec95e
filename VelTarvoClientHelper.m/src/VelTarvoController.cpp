// VelTarvoController: construction for the two roles, the launch of request processors, the
// running checks, stopping and destruction.
#include "VelTarvoController.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "QorCheck.h"
#include "VelTarvoAtomicSlot.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoTraceChannels.h"

std::atomic<int> VelTarvoController::_iThreadCount{0};

VelTarvoController::VelTarvoController(const char* threadName, void* clientContext,
                                       int threadParameter)
    : QorThreads(threadName, clientContext, threadParameter, 0, 0) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::VelTarvoController");
  _ThreadName = threadName ? threadName : "";
  step << " CurrentThreadName = " << _ThreadName;
  step << " Current thread ID = " << QorThreads::GetCurrentThreadId();

  if (FAILED(CreateQorIXMLDOMDocumentBuilder(_spDOMDocumentBuilder, CLSID_XML4C_DOM))) {
    QorSysCheckFailure(
        "ExpressionCheck:SUCCEEDED(::CreateQorIXMLDOMDocumentBuilder(_spDOMDocumentBuilder))", "",
        "", "", __FILE__, __LINE__);
  }
  if (!_spDOMDocumentBuilder) step << " _spDOMDocumentBuilder is NULL";
  if (FAILED(CreateQorIXMLSAX2Factory(_spSAX2Factory, CLSID_XML4C_SAX))) {
    QorSysCheckFailure("ExpressionCheck:SUCCEEDED(::CreateQorIXMLSAX2Factory(_spSAX2Factory))", "",
                       "", "", __FILE__, __LINE__);
  }
  if (!_spSAX2Factory) step << " _spSAX2Factory is NULL";

  InitializeSharedMemory();

  if (veltarvo::NamesMainController(_ThreadName)) {
    _bKeepListening.store(1);
    if (clientContext) _spiClientContext = static_cast<VelITarvoClientContext*>(clientContext);
    _pSecondaryThreads = new std::atomic<VelTarvoController*>[kMaxSecondaryThreads]();  // all null
  } else {
    _bKeepListening.store(0);
    // A secondary works on a copy of the main controller's context; the dereference throws the
    // framework's null-handle error when there is none to copy.
    VelITarvoClientContext_var mainContext(static_cast<VelITarvoClientContext*>(clientContext));
    auto* original = dynamic_cast<VelTarvoClientContextAdapter*>(&*mainContext);
    if (original) {
      auto* copy = new VelTarvoClientContextAdapter(*original);
      _spiClientContext = copy;
      copy->Release();
    } else {
      step << " [ " << _ThreadName << " ] The client context cannot be copied.";
    }
    if (_spiClientContext) _spiClientContext->UpdatePortFileDirPathForSecThread();
  }

  if (_spiClientContext) {
    _spiClientContext->SetShmKeyForFCS(_ShmKeyForFCS);
    _spiClientContext->SetShmKeyForMCS(_ShmKeyForMCS);
    step << " [ " << _ThreadName
         << " ] Port File Dir Path = " << _spiClientContext->GetPortFileDirPath();
  }
}

VelTarvoController::~VelTarvoController() {
  StopListenerThread();
  // No member may go while the listener thread still runs.
  JoinFromDestructor();
  CleanupForThread();
  ReclaimWhatTheListenerLeft();
}

void VelTarvoController::StopListenerThread() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::~VelTarvoController");
  StopMainController(0);
  // Ask the listener thread to stop and close its connection, which ends a Read or Listen it
  // waits in; a connection it has not made yet is refused (GetConnection checks the request).
  End(0);
  VelITarvoConnection_var connection = ConnectionSeenFromAnyThread();
  if (connection) connection->CloseConnection();
}

void VelTarvoController::ReclaimWhatTheListenerLeft() {
  // What the listener thread added after StopMainController: a secondary it was starting, an
  // internal request processor it published after its exchange.
  if (_pSecondaryThreads) {
    for (int i = 0; i < kMaxSecondaryThreads; ++i) {
      delete veltarvo::SwapSlot<VelTarvoController>(_pSecondaryThreads[i], nullptr);
    }
    delete[] _pSecondaryThreads;
    _pSecondaryThreads = nullptr;
  }
  QorThreads::Retire(
      veltarvo::SwapSlot<VelTarvoRequestProcessor>(_pRequestProcessorThread, nullptr));
}

VelITarvoConnection_var VelTarvoController::ConnectionSeenFromAnyThread() {
  std::lock_guard<std::mutex> lock(_StartupGuard);
  return _spiConnection;
}

HRESULT VelTarvoController::StartRequestProcessorThread(const QorUnicodeString& thinRequest,
                                                        const unsigned char& sendRespBackToCSE,
                                                        VelTarvoRequestProcessor*& started) {
  // Every launch, the listener's and the internal exchanges', writes its check and its start
  // under the launch's name; the lines of this function's own steps carry its own name.
  VelTarvoClientTraceStep launch(gTraceDetails, "VelTarvoController::LaunchRequestProcessorThread");
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::StartRequestProcessorThread");
  started = nullptr;
  VelITarvoConnection_var connection = ConnectionSeenFromAnyThread();
  if (thinRequest.IsEmpty() || !connection || !_spiClientContext || !_spiSharedMemoryForFCS ||
      !_spiSharedMemoryForMCS) {
    launch << veltarvo::kInvalidInput;
    return E_INVALIDARG;
  }
  launch << " VelTarvoController::LaunchRequestProcessorThread : Spawn a new thread for processing "
            "the request....";

  unsigned char secondaryRunning = 0;
  if (veltarvo::IsMainController(_ThreadName)) secondaryRunning = CheckIfSecondaryThreadRunning();
  QorUnicodeString requestDirectory = GetTarvoRequestUniqueDirectory();

  // A connector's request is answered on the connection of the client it came from, never on a
  // later client's; the internal requests never write, and get the server connection itself.
  if (sendRespBackToCSE) {
    VelITarvoConnection_var client;
    if (FAILED(connection->GetClientConnection(client)) || !client) {
      step << " [ " << _ThreadName << " ] The client of this request has gone.";
      return E_FAIL;
    }
    connection = client;
  }

  auto* processor = new VelTarvoRequestProcessor(
      thinRequest, connection, sendRespBackToCSE, secondaryRunning, _spiClientContext,
      _spiSharedMemoryForFCS, _spiSharedMemoryForMCS, requestDirectory,
      veltarvo::kRequestProcessorThreadName, nullptr, -1);
  // A connector's request whose directory the listener opened to choose the registry: the
  // processor reads and answers in that very directory.
  if (sendRespBackToCSE) {
    processor->UseRequestDirectory(
        std::exchange(_ChosenRequestDirectory, VelTarvoDirectoryHandle()));
  }
  if (FAILED(processor->Run(0))) {
    step << " [ " << _ThreadName << " ] Failed to start the Request Processor thread.";
    QorThreads::Retire(processor);
    return E_FAIL;
  }
  started = processor;
  return S_OK;
}

HRESULT VelTarvoController::LaunchRequestProcessorThread(const QorUnicodeString& thinRequest,
                                                         const unsigned char& sendRespBackToCSE) {
  VelTarvoRequestProcessor* processor = nullptr;
  HRESULT hr = StartRequestProcessorThread(thinRequest, sendRespBackToCSE, processor);
  if (FAILED(hr)) return hr;
  // Started before it is published: whoever replaces it from now on may retire it at once.
  QorThreads::Retire(veltarvo::SwapSlot(_pRequestProcessorThread, processor));
  return S_OK;
}

void VelTarvoController::TerminateAndCleanRequestProcessorThread() {
  VelTarvoClientTraceStep step(gTraceDetails,
                               "VelTarvoController::TerminateAndCleanRequestProcessorThread");
  VelTarvoRequestProcessor* processor =
      veltarvo::SwapSlot<VelTarvoRequestProcessor>(_pRequestProcessorThread, nullptr);
  if (processor && processor->IsRunning()) processor->End(0);
  QorThreads::Retire(processor);
}

void VelTarvoController::StopMainController(unsigned char terminateRunningThreads) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::StopMainController");
  step << "Stopping the Main Controller....";
  if (!veltarvo::NamesMainController(_ThreadName)) return;

  _bKeepListening.store(0);
  if (_pSecondaryThreads) {
    for (int i = 0; i < kMaxSecondaryThreads; ++i) {
      if (veltarvo::SlotIsEmpty(_pSecondaryThreads[i])) continue;
      VelTarvoController* secondary =
          veltarvo::SwapSlot<VelTarvoController>(_pSecondaryThreads[i], nullptr);
      if (!secondary) continue;
      if (terminateRunningThreads && secondary->IsRunning()) {
        step << "Terminating Secondary Thread with Name = " << secondary->_ThreadName;
        secondary->End(0);
      }
      // Its destructor closes its connection, waits for its thread and deletes its files.
      delete secondary;
    }
  }

  VelTarvoRequestProcessor* processor =
      veltarvo::SwapSlot<VelTarvoRequestProcessor>(_pRequestProcessorThread, nullptr);
  if (processor) {
    if (terminateRunningThreads && processor->IsRunning()) {
      step << "Terminating Request Processor Thread Name = "
           << QorUnicodeString(processor->GetThreadName());
      processor->End(0);
    }
    QorThreads::Retire(processor);
  }
}

unsigned char VelTarvoController::CheckIfReqProcessorThreadRunning() {
  if (veltarvo::SlotIsEmpty(_pRequestProcessorThread)) return 0;
  VelTarvoRequestProcessor* processor = veltarvo::ClaimSlot(_pRequestProcessorThread);
  unsigned char running = (processor && processor->IsRunning()) ? 1 : 0;
  veltarvo::ReleaseSlot(_pRequestProcessorThread, processor);
  return running;
}

unsigned char VelTarvoController::CheckIfSecondaryThreadRunning() {
  if (!_pSecondaryThreads) return 0;
  // Entries are reserved in order and never reused, so none beyond the count was ever filled:
  // asked at every request, this looks at the entries used so far, not the whole table.
  const int used = std::min(_iThreadCount.load(), kMaxSecondaryThreads);
  for (int i = 0; i < used; ++i) {
    if (veltarvo::SlotIsEmpty(_pSecondaryThreads[i])) continue;
    VelTarvoController* secondary = veltarvo::ClaimSlot(_pSecondaryThreads[i]);
    bool running = secondary && secondary->IsRunning();
    veltarvo::ReleaseSlot(_pSecondaryThreads[i], secondary);
    if (running) return 1;
  }
  return 0;
}
