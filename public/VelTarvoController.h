// VelTarvoController: a listener. The main controller ("ControllerMainThread") serves thin
// requests for the whole run and starts secondary controllers on request; a secondary controller
// ("SecondaryThread<n>") serves one request on its own socket and port file, then ends.
//
// Ownership: the host constructs the main controller (name, client context, -1), starts it with
// Run(0), stops it with StopMainController(true), may call ForceLogout, and destroys it. The main
// controller owns its secondary controllers (a table of 1024 entries) and its current request
// processor; request processors whose reference is replaced or released finish on their own and
// are reclaimed then (QorThreads::Retire). Destroying a controller closes its connection, which
// ends a Read its listener thread is waiting in, and waits for that thread before its members go.
// Thread-safety: Begin runs on the controller's own thread. The host's thread calls the
// constructor, StopMainController, ForceLogout, the two Check operations and the destructor. The
// keep-listening flag, the thread counter and the table of secondary controllers are shared between
// those threads without locks, as atomics; a thread that looks at a table entry or at the current
// request processor claims its slot for that moment, so nothing is freed under it. The connection
// handle, the port and the working directory, which the listener thread sets while it starts, are
// handed to the host's thread (ForceLogout, the destructor) under a small lock.
#pragma once

#include <atomic>
#include <mutex>

#include "QorThreads.h"
#include "QorUnicodeString.h"
#include "QorXMLFactory.h"
#include "VelITarvoClientContext.h"
#include "VelITarvoConnection.h"
#include "VelITarvoSharedMemory.h"

class VelTarvoClientTraceStep;
class VelTarvoRequestProcessor;

class VelTarvoController : public QorThreads {
 public:
  static constexpr int kMaxSecondaryThreads = 1024;

  // clientContext: a VelITarvoClientContext* (the host's component); a secondary controller
  // copies it and throws QorNullVarError when it is null.
  VelTarvoController(const char* threadName = nullptr, void* clientContext = nullptr,
                     int threadParameter = -1);
  ~VelTarvoController() override;

  // The listener loop: 0 after a normal end, -1 after a failure.
  int Begin(void* threadArgument) override;

  void StopMainController(unsigned char terminateRunningThreads);
  HRESULT ForceLogout();
  unsigned char CheckIfReqProcessorThreadRunning();
  unsigned char CheckIfSecondaryThreadRunning();

  // Number of secondary controllers started in this process; index of the next table entry.
  static std::atomic<int> _iThreadCount;

 private:
  HRESULT LaunchRequestProcessorThread(const QorUnicodeString& thinRequest,
                                       const unsigned char& sendRespBackToCSE);
  // Constructs and starts a request processor without publishing it as the current one: the
  // caller owns it alone (the internal exchanges Join it and read its answer, then publish it).
  HRESULT StartRequestProcessorThread(const QorUnicodeString& thinRequest,
                                      const unsigned char& sendRespBackToCSE,
                                      VelTarvoRequestProcessor*& started);
  void TerminateAndCleanRequestProcessorThread();

  HRESULT CreateConnectionAndListen();
  HRESULT GetConnection();
  void InitializeConnection();
  void CleanupForThread();

  // Makes the two shared-memory keys and areas; it cannot fail.
  void InitializeSharedMemory();

  QorUnicodeString CreateTarvoRequestUniqueDirectory();
  QorUnicodeString GetTarvoRequestUniqueDirectory();
  // Removes the working directory and forgets its name (made again when asked for). The caller
  // holds _WorkingDirectoryInUse.
  void RemoveTarvoRequestUniqueDirectory(VelTarvoClientTraceStep& step);
  // The listener thread's removal at its end: under _WorkingDirectoryInUse, and marked done.
  void ReleaseWorkingDirectory(VelTarvoClientTraceStep& step);

  HRESULT CreateFailureResponse(QorUnicodeString& thinResponse, QorUnicodeString reason);
  HRESULT SendFailureResponse(QorUnicodeString reason);

  HRESULT CreateThinResponse(const QorUnicodeString& portFileDir, const QorUnicodeString& text,
                             QorUnicodeString& thinResponse, unsigned char launchSucceeded);
  HRESULT SendResponseForLaunchProcess(unsigned char launchSucceeded);

  HRESULT LaunchSecondaryThread(const QorUnicodeString& thinRequest);
  // Whether a secondary listener may use portFileDir; refusal says why not.
  bool IsFreeForSecondaryListener(const QorUnicodeString& portFileDir, QorUnicodeString& refusal);
  HRESULT GetPortFileDirPathForSecThread(const QorUnicodeString& thinRequest,
                                         QorUnicodeString& portFileDir);

  HRESULT PopulateClientContextForCommandRegistry(const QorUnicodeString& thinRequest);
  HRESULT ProcessRequestForClientContext(const QorUnicodeString& thinRequest,
                                         QorUnicodeString& mainCommandName);
  HRESULT ParseActualReqXML(const QorUnicodeString& actualReqPath,
                            QorUnicodeString& mainCommandName);
  unsigned char IsInDefaultCommandRegistry(const QorUnicodeString& commandName);
  HRESULT PreparePreLoginExRequest(const QorUnicodeString& mainCommandName,
                                   QorUnicodeString& thinRequest, QorUnicodeString& documentPath);

  // The logout exchange of ForceLogout, run while it holds _WorkingDirectoryInUse.
  HRESULT RunLogoutExchange(VelTarvoClientTraceStep& step);
  HRESULT PrepareLogoutRequest(QorUnicodeString& thinRequest, QorUnicodeString& documentPath);
  void CacheNCleanForceLogoutResponse();

  QorUnicodeString _ThreadName;
  std::atomic<VelTarvoController*>* _pSecondaryThreads = nullptr;
  std::atomic<VelTarvoRequestProcessor*> _pRequestProcessorThread{nullptr};
  QorUnicodeString _ShmKeyForFCS;
  QorUnicodeString _ShmKeyForMCS;
  VelITarvoSharedMemory_var _spiSharedMemoryForFCS;
  VelITarvoSharedMemory_var _spiSharedMemoryForMCS;
  VelITarvoClientContext_var _spiClientContext;
  int _iPort = 0;
  QorUnicodeString _PortFilePath;
  QorUnicodeString _ProcessIdFilePath;
  // Tells the port file this listener wrote from any later one in its place (a secondary deletes
  // only its own); set on the listener thread once the port file is written.
  QorUnicodeString _PortFileStamp;
  std::atomic<unsigned char> _bKeepListening{0};
  VelITarvoConnection_var _spiConnection;
  QorIXMLDOMDocumentBuilder_var _spDOMDocumentBuilder;
  QorIXMLSAX2Factory_var _spSAX2Factory;
  QorUnicodeString _TarvoRequestUniqueDirectory;
  // The host stops the listener and then runs ForceLogout, while the listener thread may still be
  // on its way to its normal end, which removes the working directory. ForceLogout holds this for
  // its whole exchange and the listener thread while it removes the directory; the flag (guarded
  // by it) says the listener has done so, and the logout then removes the directory it made again.
  std::mutex _WorkingDirectoryInUse;
  bool _bWorkingDirectoryReleased = false;
};
