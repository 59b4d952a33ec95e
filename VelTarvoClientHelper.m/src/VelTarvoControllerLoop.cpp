// VelTarvoController: the listener loop, the thread body of every controller. The main controller
// serves thin requests until it is stopped; a secondary controller serves one and ends.
//
// Begin is told in the steps of ListenerLoop: start listening, serve one request after another
// while the keep-listening flag is set, end. Each step of an iteration says whether the listener
// goes on; one that does not go on ends with -1.
#include "QorCheck.h"
#include "VelTarvoCmdHdlrFactory.h"
#include "VelTarvoConsole.h"
#include "VelTarvoControllerImpl.h"
#include "VelTarvoControllerNames.h"
#include "VelTarvoMatches.h"
#include "VelTarvoRequestProcessor.h"
#include "VelTarvoTraceChannels.h"

// The steps of one listener's Begin, on its own thread. Holds Begin's trace step; the loop tells
// the main listener by the identical main name (_bIsMainListener).
class VelTarvoController::Impl::ListenerLoop {
 public:
  ListenerLoop(Impl& controller, VelTarvoClientTraceStep& step) : c_(controller), step_(step) {}

  // The whole loop: 0 after a normal end, -1 after a failure.
  int Run();
  // The server socket, its port file and the working directory. False: there is no connection.
  bool StartListening();
  // One iteration: a thin request read and answered or handed on. False: the listener ends.
  bool ServeNextRequest();
  // After the last iteration: the working directory goes.
  void EndNormally();
  // After a failure: -1. A listener that fails because it was asked to stop (its connection was
  // closed under its Read or Listen) ends as after its last request: its working directory goes.
  // A listener that fails on its own keeps it.
  int EndAfterFailure();

 private:
  // Lets go of the request directory and the command document that the registry choice kept.
  void ForgetChosen();
  // Read; false when it failed or brought an empty message.
  bool ReadThinRequest(QorUnicodeString& thinRequest);
  // A lost client: the main listener waits for the next one, a secondary cleans up and ends.
  bool GoOnAfterFailedRead();
  // Whether the client context still names no registry, or the default one, which is looked up
  // again for every request.
  bool NeedsCommandRegistry();
  // The registry for this request's integration; false when none could be chosen.
  bool ChooseCommandRegistry(const QorUnicodeString& thinRequest);
  // The failure reply for a request whose registry could not be chosen; processing ends there.
  bool RefuseForCommandRegistry();
  bool IsLaunchRequest(const QorUnicodeString& thinRequest) const;
  // A secondary listener started (or not) and the launch reply sent.
  bool AnswerLaunchRequest(const QorUnicodeString& thinRequest);
  // An ordinary request goes to a request processor of its own, which replies itself.
  bool HandOnToRequestProcessor(const QorUnicodeString& thinRequest);
  // A secondary's one request: waited for, its processor released, the connection cleaned up.
  void AwaitItsRequestAndCleanUp();
  // A reply of the listener that could not be sent (traced as failure): the main listener goes on
  // with the next client, any other listener ends.
  bool GoOnAfterFailedReply(const char* failure);
  // The main listener drops the current client and waits for the next one.
  bool ListenForNextClient();
  void CleanUpSecondary();

  Impl& c_;
  VelTarvoClientTraceStep& step_;
  // The listener's connection once it has been made (a reference of the loop's own).
  VelITarvoConnection_var connection_;
};

int VelTarvoController::Impl::Begin() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::Begin");
  VelTarvoClientTraceStep pcs(gTracePCS, "VelTarvoController::Begin");
  ListenerLoop loop(*this, step);
  const int result = loop.Run();
  // Whichever road a secondary ended on, its directory is let go with it.
  ReleasePortFileDirClaim(step);
  if (result == 0) {
    pcs << "VelTarvoController::Begin "
        << "- END ";
  }
  return result;
}

int VelTarvoController::Impl::ListenerLoop::Run() {
  if (!StartListening()) return -1;
  do {
    if (!ServeNextRequest()) return EndAfterFailure();
  } while (c_._bKeepListening.load());
  EndNormally();
  return 0;
}

bool VelTarvoController::Impl::ListenerLoop::StartListening() {
  VelTarvoConsoleWrite("\n Thread Name = " + VelTarvoConsoleValue(c_._ThreadName) + " ---> \n");
  step_ << " Thread Name = " << c_._ThreadName;
  const HRESULT made = c_.CreateConnectionAndListen();
  connection_ = c_.Connection();
  if (FAILED(made) || !connection_) {
    step_ << " Failed in CreateConnectionAndListen.";
    return false;
  }
  const QorUnicodeString workingDir = c_.GetTarvoRequestUniqueDirectory();
  if (!workingDir.IsEmpty()) {
    step_ << " TARVOREQUEST Unique Directory Path: " << workingDir;
  } else {
    step_ << " Failed to get TARVOREQUEST Unique Directory Path.";
  }
  return true;
}

bool VelTarvoController::Impl::ListenerLoop::ServeNextRequest() {
  ForgetChosen();
  QorUnicodeString thinRequest;
  if (!ReadThinRequest(thinRequest)) return GoOnAfterFailedRead();
  if (NeedsCommandRegistry() && !ChooseCommandRegistry(thinRequest)) {
    ForgetChosen();
    return RefuseForCommandRegistry();
  }
  step_ << " Using Command Registry : " << c_._spiClientContext->GetClientCmdRegistry();
  if (IsLaunchRequest(thinRequest)) {
    ForgetChosen();
    return AnswerLaunchRequest(thinRequest);
  }
  return HandOnToRequestProcessor(thinRequest);
}

void VelTarvoController::Impl::ListenerLoop::ForgetChosen() {
  // What the registry choice opened and read belongs to the one thin request it was made for, and
  // is let go of before the listener answers that request itself (the connector removes the
  // directory after the reply).
  c_._ChosenRequestDirectory = VelTarvoDirectoryHandle();
  c_._ChosenCommandDocument = QorIDOMDocument_var();
  c_._ChosenCommandDocumentName = QorUnicodeString();
}

void VelTarvoController::Impl::ListenerLoop::EndNormally() {
  c_.ReleaseWorkingDirectory(step_);
  step_ << " [ " << c_._ThreadName << " ] Exiting the Controller ...";
}

int VelTarvoController::Impl::ListenerLoop::EndAfterFailure() {
  if (c_._Controller.IsStopRequested() || (c_._bIsMainListener && !c_._bKeepListening.load())) {
    c_.ReleaseWorkingDirectory(step_);
  }
  return -1;
}

bool VelTarvoController::Impl::ListenerLoop::ReadThinRequest(QorUnicodeString& thinRequest) {
  step_ << " [ " << c_._ThreadName << " ] Server Socket Connection : Read";
  const HRESULT hr = connection_->Read(thinRequest);
  if (FAILED(hr) || thinRequest.IsEmpty()) return false;
  step_ << " [ " << c_._ThreadName << " ] Server Socket Connection : Content Read : \n "
        << thinRequest;
  return true;
}

bool VelTarvoController::Impl::ListenerLoop::GoOnAfterFailedRead() {
  step_ << " [ " << c_._ThreadName << " ] Failed in read on connection.";
  if (c_._bIsMainListener) return ListenForNextClient();
  CleanUpSecondary();
  return false;
}

bool VelTarvoController::Impl::ListenerLoop::NeedsCommandRegistry() {
  const QorUnicodeString registry = c_._spiClientContext->GetClientCmdRegistry();
  return registry.IsEmpty() ||
         veltarvo::Matches(registry, VelTarvoCmdHdlrFactory::kDefaultRegistry);
}

bool VelTarvoController::Impl::ListenerLoop::ChooseCommandRegistry(
    const QorUnicodeString& thinRequest) {
  step_ << " Started <intermediate preparation> for request processing either by initializing( "
           "or reusing already set) the Default or Specific Command Registry for this "
           "integration.";
  if (FAILED(c_.PopulateClientContextForCommandRegistry(thinRequest))) return false;
  step_ << " Completed <intermediate preparation> for request processing, continue processing "
           "actual request";
  return true;
}

bool VelTarvoController::Impl::ListenerLoop::RefuseForCommandRegistry() {
  step_ << " [ " << c_._ThreadName
        << " ] Failed in PopulateClientContextForCommandRegistry, sending Thin Response(for "
           "Failure Response) on the Socket.";
  if (FAILED(c_.SendFailureResponse(QorUnicodeString()))) {
    return GoOnAfterFailedReply(" Failed in SendFailureResponse.");
  }
  if (c_._bIsMainListener) return true;
  CleanUpSecondary();
  return false;
}

bool VelTarvoController::Impl::ListenerLoop::IsLaunchRequest(
    const QorUnicodeString& thinRequest) const {
  // Only the main listener starts secondaries: on any other the keyword makes an ordinary request.
  return c_._bIsMainListener && thinRequest.SearchSubString(veltarvo::kLaunchKeyword) >= 0;
}

bool VelTarvoController::Impl::ListenerLoop::AnswerLaunchRequest(
    const QorUnicodeString& thinRequest) {
  const HRESULT hr = c_.LaunchSecondaryThread(thinRequest);
  const bool launched = SUCCEEDED(hr);
  // A refused directory is the connector's to mend: the reply says why.
  const QorUnicodeString refusal(hr == E_ACCESSDENIED ? QorGetLastErrorText() : "");
  if (!launched) {
    step_ << " [ " << c_._ThreadName
          << " ] Server Socket Connection : Failed in LaunchSecondaryThread.";
  }
  step_ << " [ " << c_._ThreadName
        << " ] Server Socket Connection : Launching Secondary Thread - result = "
        << (launched ? 1 : 0);
  if (FAILED(c_.SendResponseForLaunchProcess(launched ? 1 : 0, refusal))) {
    return GoOnAfterFailedReply(" Failed in SendResponseForLaunchProcess.");
  }
  step_ << " [ " << c_._ThreadName
        << " ] Server Socket Connection : Completed sending response for launching separate "
           "process.";
  return true;
}

bool VelTarvoController::Impl::ListenerLoop::HandOnToRequestProcessor(
    const QorUnicodeString& thinRequest) {
  if (FAILED(c_.LaunchRequestProcessorThread(thinRequest, 1))) {
    step_ << " [ " << c_._ThreadName << " ] Failed in LaunchRequestProcessorThread.";
    if (FAILED(c_.SendFailureResponse(QorUnicodeString()))) {
      return GoOnAfterFailedReply(" Failed in SendFailureResponse.");
    }
  }
  // The main listener does not wait: its next Read may run while the request is still at work.
  if (c_._bWaitsForItsRequest) AwaitItsRequestAndCleanUp();
  return true;
}

void VelTarvoController::Impl::ListenerLoop::AwaitItsRequestAndCleanUp() {
  step_ << " [ " << c_._ThreadName << " ] Waiting for Request Processor thread to complete...";
  // Only this thread replaces a secondary's request processor, and its destructor waits for this
  // thread first: the processor looked at under the lock stays while this thread waits for it.
  VelTarvoRequestProcessor* processor = nullptr;
  {
    QorMutexLock lock(c_._StateGuard);
    processor = c_._pRequestProcessorThread;
  }
  if (processor) processor->Join();
  step_ << " [ " << c_._ThreadName << " ] Proceeding with closure of this Thread...";
  QorThreads::Retire(c_.ExchangeRequestProcessor(nullptr));
  CleanUpSecondary();
}

bool VelTarvoController::Impl::ListenerLoop::GoOnAfterFailedReply(const char* failure) {
  step_ << failure;
  return c_._bIsMainListener && ListenForNextClient();
}

bool VelTarvoController::Impl::ListenerLoop::ListenForNextClient() {
  if (!connection_->IsOpen()) {
    step_ << " [ " << c_._ThreadName << " ] Server Socket is closed.";
  }
  step_ << " [ " << c_._ThreadName << " ] Listening for Client Connection on Server Socket...";
  if (FAILED(connection_->Listen())) {
    step_ << " [ " << c_._ThreadName
          << " ] Failed in Listen. Server Socket failed while listening.";
    return false;
  }
  return true;
}

void VelTarvoController::Impl::ListenerLoop::CleanUpSecondary() {
  step_ << " [ " << c_._ThreadName
        << " ] Server Socket Connection : Clean-up for this Secondary Thread";
  c_.CleanupForThread();
}

void VelTarvoController::Impl::ReleaseWorkingDirectory(VelTarvoClientTraceStep& step) {
  // Not under a forced logout of the host that still uses the directory (ForceLogout).
  QorMutexLock inUse(_WorkingDirectoryInUse);
  RemoveTarvoRequestUniqueDirectory(step);
  _bWorkingDirectoryReleased = true;
}
