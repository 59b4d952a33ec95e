// VelTarvoController: construction for the two roles, the launch of request processors, the
// running checks, stopping and destruction.
#include "VelTarvoControllerImpl.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "QorCheck.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoMatches.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoTraceChannels.h"

std::atomic<int> VelTarvoController::_iThreadCount{0};

VelTarvoController::VelTarvoController(const char* threadName, void* clientContext,
                                       int threadParameter)
    : QorThreads(threadName, clientContext, threadParameter, 0, 0),
      _pImpl(std::make_unique<Impl>(*this, threadName, clientContext)) {}

VelTarvoController::~VelTarvoController() {
  _pImpl->StopListenerThread();
  // No member may go while the listener thread still runs.
  JoinFromDestructor();
  _pImpl->CleanupForThread();
  _pImpl->ReclaimWhatTheListenerLeft();
}

int VelTarvoController::Begin(void*) {
  return _pImpl->Begin();
}

void VelTarvoController::StopMainController(unsigned char terminateRunningThreads) {
  _pImpl->StopMainController(terminateRunningThreads);
}

HRESULT VelTarvoController::ForceLogout() {
  return _pImpl->ForceLogout();
}

unsigned char VelTarvoController::CheckIfReqProcessorThreadRunning() {
  return _pImpl->CheckIfReqProcessorThreadRunning();
}

unsigned char VelTarvoController::CheckIfSecondaryThreadRunning() {
  return _pImpl->CheckIfSecondaryThreadRunning();
}

VelTarvoController::Impl::Impl(VelTarvoController& controller, const char* threadName,
                               void* clientContext)
    : _Controller(controller),
      _ThreadName(threadName ? threadName : ""),
      _bNamedAsMain(veltarvo::Matches(_ThreadName, veltarvo::kMainControllerName)),
      _bIsMainListener(veltarvo::IsIdentical(_ThreadName, veltarvo::kMainControllerName)),
      _bWaitsForItsRequest(_ThreadName.SearchSubString(veltarvo::kSecondaryThreadName) >= 0) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::VelTarvoController");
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

  if (_bNamedAsMain) {
    _bKeepListening.store(1);
    if (clientContext) _spiClientContext = static_cast<VelITarvoClientContext*>(clientContext);
    _pSecondaryThreads = new VelTarvoController*[kMaxSecondaryThreads]();  // all null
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

VelTarvoController::Impl::~Impl() {
  delete[] _pSecondaryThreads;
}

void VelTarvoController::Impl::StopListenerThread() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::~VelTarvoController");
  StopMainController(0);
  // Ask the listener thread to stop and close its connection, which ends a Read or Listen it
  // waits in; a connection it has not made yet is refused (GetConnection checks the request).
  _Controller.End(0);
  VelITarvoConnection_var connection = Connection();
  if (connection) connection->CloseConnection();
}

void VelTarvoController::Impl::ReclaimWhatTheListenerLeft() {
  // What the listener thread added after StopMainController: a secondary it was starting, an
  // internal request processor it published after its exchange.
  for (int i = 0; i < kMaxSecondaryThreads; ++i) delete TakeSecondary(i);
  QorThreads::Retire(ExchangeRequestProcessor(nullptr));
}

VelITarvoConnection_var VelTarvoController::Impl::Connection() {
  QorMutexLock lock(_StateGuard);
  return _spiConnection;
}

HRESULT VelTarvoController::Impl::WriteOnConnection(const QorUnicodeString& reply) {
  const VelITarvoConnection_var connection = Connection();
  return connection ? connection->Write(reply) : E_FAIL;
}

VelTarvoRequestProcessor* VelTarvoController::Impl::ExchangeRequestProcessor(
    VelTarvoRequestProcessor* processor) {
  QorMutexLock lock(_StateGuard);
  return std::exchange(_pRequestProcessorThread, processor);
}

void VelTarvoController::Impl::PublishFinishedProcessor(VelTarvoRequestProcessor* processor) {
  processor->End(0);
  QorThreads::Retire(ExchangeRequestProcessor(processor));
}

VelTarvoController* VelTarvoController::Impl::TakeSecondary(int index) {
  QorMutexLock lock(_StateGuard);
  return _pSecondaryThreads ? std::exchange(_pSecondaryThreads[index], nullptr) : nullptr;
}

HRESULT VelTarvoController::Impl::StartRequestProcessorThread(
    const QorUnicodeString& thinRequest, const unsigned char& sendRespBackToCSE,
    VelTarvoRequestProcessor*& started) {
  // Every launch, the listener's and the internal exchanges', writes its check and its start
  // under the launch's name; the lines of this function's own steps carry its own name.
  VelTarvoClientTraceStep launch(gTraceDetails, "VelTarvoController::LaunchRequestProcessorThread");
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::StartRequestProcessorThread");
  started = nullptr;
  VelITarvoConnection_var connection = Connection();
  if (thinRequest.IsEmpty() || !connection || !_spiClientContext || !_spiSharedMemoryForFCS ||
      !_spiSharedMemoryForMCS) {
    launch << veltarvo::kInvalidInput;
    return E_INVALIDARG;
  }
  launch << " VelTarvoController::LaunchRequestProcessorThread : Spawn a new thread for processing "
            "the request....";

  unsigned char secondaryRunning = 0;
  if (_bIsMainListener) secondaryRunning = CheckIfSecondaryThreadRunning();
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
  // processor answers in that very directory, and takes the command document read there.
  if (sendRespBackToCSE) {
    processor->UseRequestDirectory(
        std::exchange(_ChosenRequestDirectory, VelTarvoDirectoryHandle()));
    processor->UseCommandDocument(std::exchange(_ChosenCommandDocumentName, QorUnicodeString()),
                                  std::exchange(_ChosenCommandDocument, QorIDOMDocument_var()));
  }
  if (FAILED(processor->Run(0))) {
    step << " [ " << _ThreadName << " ] Failed to start the Request Processor thread.";
    QorThreads::Retire(processor);
    return E_FAIL;
  }
  started = processor;
  return S_OK;
}

HRESULT VelTarvoController::Impl::LaunchRequestProcessorThread(
    const QorUnicodeString& thinRequest, const unsigned char& sendRespBackToCSE) {
  VelTarvoRequestProcessor* processor = nullptr;
  HRESULT hr = StartRequestProcessorThread(thinRequest, sendRespBackToCSE, processor);
  if (FAILED(hr)) return hr;
  // Started before it is published: whoever replaces it from now on may retire it at once.
  QorThreads::Retire(ExchangeRequestProcessor(processor));
  return S_OK;
}

void VelTarvoController::Impl::TerminateAndCleanRequestProcessorThread() {
  VelTarvoClientTraceStep step(gTraceDetails,
                               "VelTarvoController::TerminateAndCleanRequestProcessorThread");
  VelTarvoRequestProcessor* processor = ExchangeRequestProcessor(nullptr);
  if (processor && processor->IsRunning()) processor->End(0);
  QorThreads::Retire(processor);
}

void VelTarvoController::Impl::StopMainController(unsigned char terminateRunningThreads) {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::StopMainController");
  step << "Stopping the Main Controller....";
  if (!_bNamedAsMain) return;

  _bKeepListening.store(0);
  for (int i = 0; i < kMaxSecondaryThreads; ++i) {
    VelTarvoController* secondary = TakeSecondary(i);
    if (!secondary) continue;
    if (terminateRunningThreads && secondary->IsRunning()) {
      step << "Terminating Secondary Thread with Name = " << secondary->_pImpl->_ThreadName;
      secondary->End(0);
    }
    // Its destructor closes its connection, waits for its thread and deletes its files.
    delete secondary;
  }

  VelTarvoRequestProcessor* processor = ExchangeRequestProcessor(nullptr);
  if (processor) {
    if (terminateRunningThreads && processor->IsRunning()) {
      step << "Terminating Request Processor Thread Name = "
           << QorUnicodeString(processor->GetThreadName());
      processor->End(0);
    }
    QorThreads::Retire(processor);
  }
}

unsigned char VelTarvoController::Impl::CheckIfReqProcessorThreadRunning() {
  QorMutexLock lock(_StateGuard);
  return (_pRequestProcessorThread && _pRequestProcessorThread->IsRunning()) ? 1 : 0;
}

unsigned char VelTarvoController::Impl::CheckIfSecondaryThreadRunning() {
  // Entries are reserved in order and never reused, so none beyond the count was ever filled:
  // asked at every request, this looks at the entries used so far, not the whole table.
  const int used = std::min(_iThreadCount.load(), kMaxSecondaryThreads);
  QorMutexLock lock(_StateGuard);
  if (!_pSecondaryThreads) return 0;
  for (int i = 0; i < used; ++i) {
    VelTarvoController* secondary = _pSecondaryThreads[i];
    if (secondary && secondary->IsRunning()) return 1;
  }
  return 0;
}
