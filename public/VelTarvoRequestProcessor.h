// VelTarvoRequestProcessor: the worker thread that owns one request, from the thin request the
// listener read to the reply written on the connection it came from (or, for the listener's own
// exchanges, the answer kept for GetResponseContent).
//
// Ownership: made by a controller (VelTarvoController) on the listener thread and started with
// Run(0); the controller owns it and lets go of it with QorThreads::Retire, so an object whose body
// still runs finishes on its own and is deleted then. It owns its request, response and handler
// objects for its life, and shares the client context, connection and shared memories with the
// controller. The connection it answers on counts as a running request of its client while it is
// held, so the body lets go of it when it ends (the controller may keep the object until its next
// request); so it does of the request directory, which the connector removes after the reply: the
// last close of a removed directory frees it, work that belongs to no later request.
// Thread-safety: Begin runs on the object's own thread. GetResponseContent and
// GetActualRespXMLFilePath are read only after the thread has ended (callers Join first).
//
// Who answers the connector, and when. A reply is a thin response naming a response or failure
// document, written on the connection the request came from; the caller's send-back flag
// (_bSendRespBackToCSE) says whether it wants one. Begin decides once, right after the pipeline
// has run, and that is the only place where the flag changes:
//
//   the request                                  | answered by                | when
//   ---------------------------------------------+----------------------------+------------------
//   asynchronous, its first part reached the     | the pipeline, whatever the | before the second
//     answer (a document path, sent or not)      |   flag says                |   part runs
//   failed, a response object, reply wanted      | Begin: failure document    | after the pipeline
//   failed, failure document cannot be written   | Begin: an empty reply      | after the pipeline
//     (reply wanted)                             |   (it names no document)   |
//   failed before a response object existed      | nobody                     |
//   any other, reply wanted                      | Begin: response document   | after the pipeline
//   no reply wanted (the listener's exchanges)   | nobody: GetResponseContent |
//
// An asynchronous request whose first part failed before its answer could name a document keeps
// the caller's choice, so the connector still hears of the failure. A "logout" that was answered
// ends the process, unless a secondary listener ran at launch (then it was refused, and the agent
// goes on serving).
#pragma once

#include "QorThreads.h"
#include "QorUnicodeString.h"
#include "QorXMLFactory.h"
#include "VelITarvoClientContext.h"
#include "VelITarvoCmdHdlr.h"
#include "VelITarvoConnection.h"
#include "VelITarvoRequest.h"
#include "VelITarvoResponse.h"
#include "VelITarvoSharedMemory.h"
#include "VelTarvoDirectoryHandle.h"

class VelTarvoRequestProcessor : public QorThreads {
 public:
  VelTarvoRequestProcessor(const QorUnicodeString& thinRequestContent,
                           VelITarvoConnection_var connection,
                           const unsigned char& sendRespBackToCSE,
                           unsigned char secondaryThreadRunning,
                           VelITarvoClientContext_var& clientContext,
                           VelITarvoSharedMemory_var& sharedMemoryForFCS,
                           VelITarvoSharedMemory_var& sharedMemoryForMCS,
                           const QorUnicodeString& tarvoRequestUniqueDirectory,
                           const char* threadName, void* threadArgument, int threadOption);
  ~VelTarvoRequestProcessor() override;

  // The thread body: 0 when the request was processed, -1 when it failed.
  int Begin(void* threadArgument) override;

  // Before Run: the request directory that the listener already opened and checked for this
  // request; used when the thin request names it (it is then not opened again).
  void UseRequestDirectory(const VelTarvoDirectoryHandle& directory);
  // Before Run, beside UseRequestDirectory: the command document `name` of that directory as the
  // listener read and parsed it; taken in place of reading it again when the thin request names
  // it in that directory. Null: none.
  void UseCommandDocument(const QorUnicodeString& name, const QorIDOMDocument_var& document);

  // The answer kept for the listener's own exchanges (preLoginEx, logout, "string" answers).
  QorUnicodeString GetResponseContent();
  // The full path of the document the reply names (response or failure document).
  QorUnicodeString GetActualRespXMLFilePath();

 private:
  // The pipeline: thin request to executed command; fills both handles, also on failure.
  long ProcessRequest(VelITarvoRequest_var& request, VelITarvoResponse_var& response);
  // The handler of _commandName from the registry the client context names.
  long GetCommandHandler(VelITarvoCmdHdlr_var& handler);
  // Hands the handler the context, request, response, shared memories and command name.
  long InitializeCommandHandler(VelITarvoCmdHdlr_var& handler, VelITarvoRequest_var& request,
                                VelITarvoResponse_var& response);
  // The command document into the request, _commandName/_mainCommandName and the client context;
  // read from _RequestDirectory.
  long ParseXML(const QorUnicodeString& actualReqPath, VelITarvoRequest_var& request);
  // Whether the document carries a file list (in its first "info" element when it has one).
  unsigned char isOverrideFinalRequest(QorIDOMElement_var root);
  // The "mode" of the cached download command; empty when there is none.
  QorUnicodeString getDownloadMode();
  // The thin response naming _ActualRespXMLFilePath; written on the connection by the next one.
  long CreateThinResponse(QorUnicodeString& thinResponse);
  long SendResponseBackToCSE();
  // One message to the DO service over a client socket of its own.
  long SendDOResponse(const QorUnicodeString& message);
  // Writes "Response.xml" into _ActualReqXMLDumpDirectory (a name of its own in "QorTemp") and
  // names it on the response.
  long CreateFailureResponseContent(const QorUnicodeString& reason, VelITarvoResponse_var& response,
                                    const QorUnicodeString& errorCode);

  // The named steps of Begin, ProcessRequest and ParseXML, each defined beside its operation.
  class BeginSteps;
  class PipelineSteps;
  class ParseSteps;

  QorUnicodeString _ThreadName;
  // The request directory named by the thin request ("QorTemp" when it names none): where the
  // failure document goes. The directory itself as it was opened and checked, once: the command
  // document is read from it and every response document is written into it.
  QorUnicodeString _ActualReqXMLDumpDirectory;
  VelTarvoDirectoryHandle _RequestDirectory;
  // The command document handed over with _RequestDirectory, and its name there; taken once.
  QorIDOMDocument_var _HandedCommandDocument;
  QorUnicodeString _HandedCommandDocumentName;
  QorUnicodeString _ThinRequestContent;
  QorUnicodeString _ActualRespXMLFilePath;
  QorUnicodeString _ResponseContent;
  VelITarvoConnection_var _spiConnection;
  unsigned char _bSendRespBackToCSE;       // a reply is wanted (the table above)
  unsigned char _bSecondaryThreadRunning;  // a secondary listener ran at launch: logout refused
  VelITarvoSharedMemory_var _spiSharedMemoryForFCS;
  VelITarvoSharedMemory_var _spiSharedMemoryForMCS;
  QorUnicodeString _TarvoRequestUniqueDirectory;
  VelITarvoClientContext_var _spiClientContext;
  QorIXMLDOMDocumentBuilder_var _spDOMDocumentBuilder;
  QorIXMLSAX2Factory_var _spSAX2Factory;
  QorUnicodeString _commandName;
  QorUnicodeString _mainCommandName;
};
