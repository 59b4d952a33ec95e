// VelTarvoController: a listener. The main controller ("ControllerMainThread") serves thin
// requests for the whole run and starts secondary controllers on request; a secondary controller
// ("SecondaryThread<n>") serves one request on its own socket and port file, then ends.
//
// Ownership: the host constructs the main controller (name, client context, -1), starts it with
// Run(0), stops it with StopMainController(true), may call ForceLogout, and destroys it. The main
// controller owns its secondary controllers (a table of 1024 entries) and its current request
// processor; request processors whose reference is replaced or released finish on their own and
// are reclaimed then (QorThreads::Retire). Destroying a controller, in this order: asks its
// listener thread to stop and closes its connection, which ends a Read or Listen the thread waits
// in; waits for the thread (JoinFromDestructor); closes the connection and deletes the port files
// (CleanupForThread); deletes what the thread added meanwhile (a secondary it was starting, an
// internal request processor it published).
//
// Thread-safety: Begin runs on the controller's own thread (the listener thread). The host's
// thread calls the constructor, StopMainController, ForceLogout, the two Check operations and the
// destructor. Each member below says what guards it. Nothing is shared between controllers but
// the atomic thread counter: each controller has its own two locks, held only for its own members.
// Lock order: _WorkingDirectoryInUse before _StartupGuard, never the other way round.
#pragma once

#include <atomic>
#include <mutex>

#include "QorThreads.h"
#include "QorUnicodeString.h"
#include "QorXMLFactory.h"
#include "VelITarvoClientContext.h"
#include "VelITarvoConnection.h"
#include "VelITarvoSharedMemory.h"
#include "VelTarvoDirectoryHandle.h"
#include "VelTarvoDirectoryLock.h"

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
  // The steps of Begin (VelTarvoControllerLoop.cpp).
  class ListenerLoop;

  HRESULT LaunchRequestProcessorThread(const QorUnicodeString& thinRequest,
                                       const unsigned char& sendRespBackToCSE);
  // Constructs and starts a request processor without publishing it as the current one: the
  // caller owns it alone (the internal exchanges Join it and read its answer, then publish it).
  HRESULT StartRequestProcessorThread(const QorUnicodeString& thinRequest,
                                      const unsigned char& sendRespBackToCSE,
                                      VelTarvoRequestProcessor*& started);
  void TerminateAndCleanRequestProcessorThread();

  // The steps of the destructor before and after it waits for the listener thread.
  void StopListenerThread();
  void ReclaimWhatTheListenerLeft();

  // _spiConnection read under _StartupGuard, as a thread other than the listener's must.
  VelITarvoConnection_var ConnectionSeenFromAnyThread();

  HRESULT CreateConnectionAndListen();
  // Opens (or takes from its claim) the port-file directory into _PortFileDirectory.
  HRESULT OpenPortFileDirectory(const QorUnicodeString& portFileDir);
  HRESULT GetConnection();
  void InitializeConnection();
  void CleanupForThread();
  // A secondary's end: its port file goes, and while it still holds its directory, the
  // process-id file there, then the claim and the directory (listener thread, or the destructor
  // once the thread has been joined).
  void ReleasePortFileDirClaim(VelTarvoClientTraceStep& step);

  // Makes the two shared-memory keys and areas; it cannot fail.
  void InitializeSharedMemory();

  // Makes (or finds) the working directory and opens it and its parent into the two handles.
  QorUnicodeString CreateTarvoRequestUniqueDirectory(VelTarvoDirectoryHandle& parent,
                                                     VelTarvoDirectoryHandle& directory);
  QorUnicodeString GetTarvoRequestUniqueDirectory();
  // The working directory as it was opened (made first when it is not there yet); none open when
  // it cannot be.
  VelTarvoDirectoryHandle GetTarvoRequestUniqueDirectoryHandle();
  // Removes the working directory and forgets its name (made again when asked for). The caller
  // holds _WorkingDirectoryInUse.
  void RemoveTarvoRequestUniqueDirectory(VelTarvoClientTraceStep& step);
  // The listener thread's removal at its end: under _WorkingDirectoryInUse, and marked done.
  void ReleaseWorkingDirectory(VelTarvoClientTraceStep& step);

  HRESULT CreateFailureResponse(QorUnicodeString& thinResponse, QorUnicodeString reason);
  HRESULT SendFailureResponse(QorUnicodeString reason);

  // Its copy goes into directory (portFileDir as it was opened; none open: no copy).
  HRESULT CreateThinResponse(const QorUnicodeString& portFileDir,
                             const VelTarvoDirectoryHandle& directory, const QorUnicodeString& text,
                             QorUnicodeString& thinResponse, unsigned char launchSucceeded);
  // refusal: why the secondary's directory was refused, added to a failed launch's text.
  HRESULT SendResponseForLaunchProcess(unsigned char launchSucceeded,
                                       const QorUnicodeString& refusal = QorUnicodeString());

  HRESULT LaunchSecondaryThread(const QorUnicodeString& thinRequest);
  // Whether a secondary listener may use portFileDir; refusal says why not. A directory that
  // passes is claimed into claim (nothing is claimed where no directory stands: the launch fails
  // on its own road there).
  bool IsFreeForSecondaryListener(const QorUnicodeString& portFileDir, QorUnicodeString& refusal,
                                  VelTarvoDirectoryLock& claim);
  HRESULT GetPortFileDirPathForSecThread(const QorUnicodeString& thinRequest,
                                         QorUnicodeString& portFileDir);

  HRESULT PopulateClientContextForCommandRegistry(const QorUnicodeString& thinRequest);
  HRESULT ProcessRequestForClientContext(const QorUnicodeString& thinRequest,
                                         QorUnicodeString& mainCommandName);
  // The command document at actualReqPath, read from its request directory as it was opened.
  HRESULT ParseActualReqXML(const VelTarvoDirectoryHandle& requestDir,
                            const QorUnicodeString& actualReqPath,
                            QorUnicodeString& mainCommandName);
  unsigned char IsInDefaultCommandRegistry(const QorUnicodeString& commandName);
  HRESULT PreparePreLoginExRequest(const QorUnicodeString& mainCommandName,
                                   QorUnicodeString& thinRequest,
                                   VelTarvoDirectoryHandle& writtenIn);

  // The logout exchange of ForceLogout, run while it holds _WorkingDirectoryInUse.
  HRESULT RunLogoutExchange(VelTarvoClientTraceStep& step);
  HRESULT PrepareLogoutRequest(QorUnicodeString& thinRequest, VelTarvoDirectoryHandle& writtenIn);
  void CacheNCleanForceLogoutResponse();

  // Set by the constructor; read-only afterwards.
  QorUnicodeString _ThreadName;
  // The table (main controller only; null on a secondary) and the current request processor:
  // atomic slots that the listener thread and the host's thread claim for a moment
  // (VelTarvoAtomicSlot.h); whoever takes an object out of its slot owns it alone.
  std::atomic<VelTarvoController*>* _pSecondaryThreads = nullptr;
  std::atomic<VelTarvoRequestProcessor*> _pRequestProcessorThread{nullptr};
  // Set by the constructor; read-only afterwards. The areas and the context are safe to use from
  // several threads themselves.
  QorUnicodeString _ShmKeyForFCS;
  QorUnicodeString _ShmKeyForMCS;
  VelITarvoSharedMemory_var _spiSharedMemoryForFCS;
  VelITarvoSharedMemory_var _spiSharedMemoryForMCS;
  VelITarvoClientContext_var _spiClientContext;
  // Written by the listener thread under _StartupGuard; read by it freely and by other threads
  // under the guard.
  int _iPort = 0;
  // Listener thread only; the destructor reads them once the thread has been joined.
  QorUnicodeString _PortFilePath;
  QorUnicodeString _ProcessIdFilePath;
  // The port-file directory as it was opened and checked when the listener started (a
  // secondary's: its claim's), in which the port and process-id files are written and removed.
  // Set on the listener thread before its first Read; read by it, and by the destructor once the
  // thread has been joined.
  VelTarvoDirectoryHandle _PortFileDirectory;
  // Tells the port file this listener wrote from any later one in its place (a listener deletes
  // only its own); set on the listener thread once the port file is written.
  QorUnicodeString _PortFileStamp;
  // A secondary's claim of its port-file directory: taken by the main listener's thread in the
  // launch checks and handed over before the secondary's thread starts; from then on the
  // listener thread's only, and the destructor's once the thread has been joined. While it is
  // held, the directory and its process-id file are this listener's (CleanupForThread).
  VelTarvoDirectoryLock _PortFileDirClaim;
  // Written by the host's thread (StopMainController), read by the listener thread after each
  // iteration.
  std::atomic<unsigned char> _bKeepListening{0};
  // Written by the listener thread under _StartupGuard, and never once the thread has been asked
  // to stop; read by it freely and by other threads under the guard. The connection itself allows
  // one reader and writers on other threads.
  VelITarvoConnection_var _spiConnection;
  // Listener thread only: the request directory that choosing the registry opened for the thin
  // request being served, handed to the request processor that serves it.
  VelTarvoDirectoryHandle _ChosenRequestDirectory;
  // Set by the constructor; used by the listener thread only.
  QorIXMLDOMDocumentBuilder_var _spDOMDocumentBuilder;
  QorIXMLSAX2Factory_var _spSAX2Factory;
  // Made (and forgotten) under _StartupGuard, by whichever thread asks first: the working
  // directory's path, and the directory and its parent ("TARVOREQUEST") as they were opened.
  QorUnicodeString _TarvoRequestUniqueDirectory;
  VelTarvoDirectoryHandle _WorkingDirectory;
  VelTarvoDirectoryHandle _WorkingDirectoryParent;
  // Protects _spiConnection, _iPort and the working directory as said beside them. Held for
  // a copy, an assignment or the making of the working directory, never across a wait.
  std::mutex _StartupGuard;
  // The host stops the listener and then runs ForceLogout, while the listener thread may still be
  // on its way to its normal end, which removes the working directory. ForceLogout holds this for
  // its whole exchange and the listener thread while it removes the directory.
  std::mutex _WorkingDirectoryInUse;
  // Protected by _WorkingDirectoryInUse: the listener thread has removed the working directory,
  // so the logout removes the one it made again.
  bool _bWorkingDirectoryReleased = false;
};
