// VelTarvoController::Impl: the state and the steps of one listener controller, behind the
// exported class (public/VelTarvoController.h), which forwards its operations here. Owned by its
// controller for the controller's life; destroyed after the controller has joined its listener
// thread. Internal to the library: each VelTarvoController*.cpp file defines the steps of one
// concern (connection, loop, working directory, registry choice, ...).
//
// Thread-safety: the listener thread runs Begin; the host's thread runs the constructor, the stop,
// the forced logout, the two checks and the destructor. The members fall into four groups, each
// under its own heading below: fixed at construction (any thread reads them); the listener
// thread's own; atomics; and what the two threads share, each member marked with the lock that
// guards it (QOR_GUARDED_BY, checked by clang's thread-safety analysis). Two locks, taken in this
// order only: _WorkingDirectoryInUse, then _StateGuard. Neither is held while the listener waits
// for a client or a request; _StateGuard is never held while a thread object is ended, joined or
// deleted (ForceLogout holds _WorkingDirectoryInUse while it waits for its logout's processor).
#pragma once

#include <atomic>
#include <optional>

#include "QorMutex.h"
#include "QorUnicodeString.h"
#include "QorXMLFactory.h"
#include "VelITarvoClientContext.h"
#include "VelITarvoConnection.h"
#include "VelITarvoSharedMemory.h"
#include "VelTarvoController.h"
#include "VelTarvoControllerTexts.h"
#include "VelTarvoDirectoryHandle.h"
#include "VelTarvoDirectoryLock.h"

class VelTarvoClientTraceStep;
class VelTarvoRequestProcessor;

class VelTarvoController::Impl {
 public:
  // controller: the object this is the implementation of (its thread's stop request, End).
  Impl(VelTarvoController& controller, const char* threadName, void* clientContext);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The exported operations.
  int Begin();
  void StopMainController(unsigned char terminateRunningThreads);
  HRESULT ForceLogout();
  unsigned char CheckIfReqProcessorThreadRunning() QOR_EXCLUDES(_StateGuard);
  unsigned char CheckIfSecondaryThreadRunning() QOR_EXCLUDES(_StateGuard);

  // The steps of the controller's destructor before and after it waits for the listener thread.
  void StopListenerThread();
  void CleanupForThread();
  void ReclaimWhatTheListenerLeft();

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

  // The current request processor replaced by processor (null: none); the caller owns the old
  // one alone and retires it.
  VelTarvoRequestProcessor* ExchangeRequestProcessor(VelTarvoRequestProcessor* processor)
      QOR_EXCLUDES(_StateGuard);
  // Ends a finished internal request processor and makes it the current one, retiring the one it
  // replaces.
  void PublishFinishedProcessor(VelTarvoRequestProcessor* processor) QOR_EXCLUDES(_StateGuard);
  // The secondary of table entry index taken out of the table (null: none); the caller owns it.
  VelTarvoController* TakeSecondary(int index) QOR_EXCLUDES(_StateGuard);

  // The connection (none before the listener has made it): a reference of the caller's own.
  VelITarvoConnection_var Connection() QOR_EXCLUDES(_StateGuard);
  // One of the listener's own replies written on the connection; E_FAIL when there is none.
  HRESULT WriteOnConnection(const QorUnicodeString& reply) QOR_EXCLUDES(_StateGuard);

  HRESULT CreateConnectionAndListen();
  // Opens (or takes from its claim) the port-file directory into _PortFileDirectory.
  HRESULT OpenPortFileDirectory(const QorUnicodeString& portFileDir);
  HRESULT GetConnection();
  void InitializeConnection();
  // A secondary's end: its port file goes, and while it still holds its directory, the
  // process-id file there, then the claim and the directory (listener thread, or the destructor
  // once the thread has been joined).
  void ReleasePortFileDirClaim(VelTarvoClientTraceStep& step);

  // Makes the two shared-memory keys and areas; it cannot fail.
  void InitializeSharedMemory();

  // Makes (or finds) the working directory and opens it and its parent into the two handles.
  QorUnicodeString CreateTarvoRequestUniqueDirectory(VelTarvoDirectoryHandle& parent,
                                                     VelTarvoDirectoryHandle& directory)
      QOR_REQUIRES(_StateGuard);
  QorUnicodeString GetTarvoRequestUniqueDirectory() QOR_EXCLUDES(_StateGuard);
  // The working directory as it was opened (made first when it is not there yet); none open when
  // it cannot be.
  VelTarvoDirectoryHandle GetTarvoRequestUniqueDirectoryHandle() QOR_EXCLUDES(_StateGuard);
  // Removes the working directory and forgets its name (made again when asked for).
  void RemoveTarvoRequestUniqueDirectory(VelTarvoClientTraceStep& step)
      QOR_REQUIRES(_WorkingDirectoryInUse) QOR_EXCLUDES(_StateGuard);
  // The listener thread's removal at its end: under _WorkingDirectoryInUse, and marked done.
  void ReleaseWorkingDirectory(VelTarvoClientTraceStep& step) QOR_EXCLUDES(_WorkingDirectoryInUse);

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

  // The command document of an internal request (commandName of the client context's integration,
  // with mainCommandName when given) written as fileName into the working directory, and the thin
  // request that names it (veltarvo::WriteInternalRequest).
  HRESULT WriteInternalCommand(VelTarvoClientTraceStep& step, const char* commandName,
                               const std::optional<QorUnicodeString>& mainCommandName,
                               const char* fileName, const veltarvo::LiteralDocumentTexts& texts,
                               QorUnicodeString& thinRequest, VelTarvoDirectoryHandle& writtenIn);

  // The logout exchange of ForceLogout, run while it holds _WorkingDirectoryInUse.
  HRESULT RunLogoutExchange(VelTarvoClientTraceStep& step) QOR_REQUIRES(_WorkingDirectoryInUse);
  HRESULT PrepareLogoutRequest(QorUnicodeString& thinRequest, VelTarvoDirectoryHandle& writtenIn);
  void CacheNCleanForceLogoutResponse();

  // ---- Fixed at construction: set by the constructor, read-only afterwards, by any thread.

  // The exported object: its thread's stop request and End.
  VelTarvoController& _Controller;
  const QorUnicodeString _ThreadName;
  // The role, decided once from the thread name. Two facts, because the operations test the name
  // in two ways: construction, the stop and the port files take any match of the main name (a
  // name that differs from it only in letter case too), while the listener loop and the launch of
  // a request processor take only the identical name. For the names the system gives, both agree.
  const bool _bNamedAsMain;     // the name matches "ControllerMainThread"
  const bool _bIsMainListener;  // the name is "ControllerMainThread" itself
  // The listener waits for its one request's processor: the name holds "SecondaryThread".
  const bool _bWaitsForItsRequest;
  // The areas and the context are safe to use from several threads themselves.
  QorUnicodeString _ShmKeyForFCS;
  QorUnicodeString _ShmKeyForMCS;
  VelITarvoSharedMemory_var _spiSharedMemoryForFCS;
  VelITarvoSharedMemory_var _spiSharedMemoryForMCS;
  VelITarvoClientContext_var _spiClientContext;
  // Used by the listener thread only.
  QorIXMLDOMDocumentBuilder_var _spDOMDocumentBuilder;
  QorIXMLSAX2Factory_var _spSAX2Factory;

  // ---- The listener thread's own: nobody else touches them while it runs; the destructor reads
  // them once the thread has been joined.

  QorUnicodeString _PortFilePath;
  QorUnicodeString _ProcessIdFilePath;
  // The port-file directory as it was opened and checked when the listener started (a
  // secondary's: its claim's), in which the port and process-id files are written and removed.
  // Set before the first Read.
  VelTarvoDirectoryHandle _PortFileDirectory;
  // Tells the port file this listener wrote from any later one in its place (a listener deletes
  // only its own); set once the port file is written.
  QorUnicodeString _PortFileStamp;
  // A secondary's claim of its port-file directory: taken by the main listener's thread in the
  // launch checks and handed over before the secondary's thread starts; from then on the
  // secondary's listener thread's only. While it is held, the directory and its process-id file
  // are this listener's (CleanupForThread).
  VelTarvoDirectoryLock _PortFileDirClaim;
  // The request directory that choosing the registry opened for the thin request being served,
  // and the command document it read and parsed there (with its name in that directory), handed
  // to the request processor that serves it, so that the document is read once.
  VelTarvoDirectoryHandle _ChosenRequestDirectory;
  QorIDOMDocument_var _ChosenCommandDocument;
  QorUnicodeString _ChosenCommandDocumentName;

  // ---- Atomics.

  // Written by the host's thread (StopMainController), read by the listener thread after each
  // iteration.
  std::atomic<unsigned char> _bKeepListening{0};

  // ---- Shared by the listener thread and the host's thread, under the lock named beside each.

  // The host stops the listener and then runs ForceLogout, while the listener thread may still be
  // on its way to its normal end, which removes the working directory. ForceLogout holds this for
  // its whole exchange and the listener thread while it removes the directory.
  QorMutex _WorkingDirectoryInUse QOR_ACQUIRED_BEFORE(_StateGuard);
  // The listener thread has removed the working directory, so the logout removes the one it made
  // again.
  bool _bWorkingDirectoryReleased QOR_GUARDED_BY(_WorkingDirectoryInUse) = false;

  // Held for a copy, an assignment, a look at a thread object (IsRunning) or the making of the
  // working directory; never across a wait.
  QorMutex _StateGuard;
  // Set by the listener thread once it has made it, and never once the thread has been asked to
  // stop; the host's thread closes it to end a Read. The connection itself allows one reader and
  // writers on other threads: users take a reference of their own (Connection).
  VelITarvoConnection_var _spiConnection QOR_GUARDED_BY(_StateGuard);
  // Set by the listener thread once the connection listens.
  int _iPort QOR_GUARDED_BY(_StateGuard) = 0;
  // Made (and forgotten) by whichever thread asks first: the working directory's path, and the
  // directory and its parent ("TARVOREQUEST") as they were opened.
  QorUnicodeString _TarvoRequestUniqueDirectory QOR_GUARDED_BY(_StateGuard);
  VelTarvoDirectoryHandle _WorkingDirectory QOR_GUARDED_BY(_StateGuard);
  VelTarvoDirectoryHandle _WorkingDirectoryParent QOR_GUARDED_BY(_StateGuard);
  // The table of secondary controllers (main controller only, made by the constructor; null on a
  // secondary): the main listener thread fills an entry, the host's thread takes entries out, both
  // ask them IsRunning. Whoever takes an object out of the table or out of the current request
  // processor owns it alone, and ends, deletes or retires it after letting go of the lock.
  VelTarvoController** _pSecondaryThreads QOR_PT_GUARDED_BY(_StateGuard) = nullptr;
  VelTarvoRequestProcessor* _pRequestProcessorThread QOR_GUARDED_BY(_StateGuard) = nullptr;
};
