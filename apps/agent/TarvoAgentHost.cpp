#include "TarvoAgentHost.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "QorConsole.h"
#include "QorOsServices.h"
#include "QorThreads.h"
#include "TarvoAgentFiles.h"
#include "TarvoAgentProcess.h"
#include "TarvoAgentSetUp.h"
#include "TarvoBuiltinRegistries.h"
#include "TarvoPidFile.h"
#include "TarvoProcessId.h"
#include "TarvoServiceNotify.h"
#include "TarvoStopDeadline.h"
#include "TarvoStopRequests.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoController.h"
#include "VelTarvoListenFailure.h"
#include "VelTarvoResourceRecord.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
// From the stop request to the end of the process, whatever is in flight; well within the 2 s that
// a stop may take, with room for the exit itself.
constexpr auto kStopBudget = std::chrono::milliseconds(1500);
// How often the host looks, while it waits for a stop request, whether the listener has ended.
constexpr auto kStopSlice = std::chrono::milliseconds(200);

// The host's own lines: what it does on standard output, what goes wrong on standard error.
void Say(const std::string& text) {
  QorConsoleWrite(QorConsoleStream::kOut, QorConsolePriority::kInfo, "tarvo-agent: " + text + "\n");
}

int Refuse(const std::string& text) {
  QorConsoleWrite(QorConsoleStream::kErr, QorConsolePriority::kError,
                  "tarvo-agent: " + text + "\n");
  return 1;
}

// Something went wrong that the agent carries on without.
void Warn(const std::string& text) {
  QorConsoleWrite(QorConsoleStream::kErr, QorConsolePriority::kWarning,
                  "tarvo-agent: " + text + "\n");
}

// Whether the service manager has been told that the agent is ready; from then on it is told when
// the agent begins to stop, whichever thread ends it.
std::atomic<bool> gToldReady{false};

void TellServiceManager(const std::string& state) {
  std::string error;
  if (!TarvoNotifyServiceManager(state, error)) Warn(error);
}

void TellReady(const std::string& status) {
  TellServiceManager("READY=1\nSTATUS=" + status);
  gToldReady.store(true);
}

void TellStopping(const std::string& status) {
  if (gToldReady.exchange(false)) TellServiceManager("STOPPING=1\nSTATUS=" + status);
}

// What the listener that ended at start-up met: no free port, or no port file.
std::string WhyListenerEnded(const TarvoAgentOptions& options, const std::string& portFileDir) {
  std::string detail;
  switch (VelTarvoLastListenFailure(detail)) {
    case VelTarvoListenFailure::kNoFreePort:
      return "no free port in " + (options.portRangeMin.empty()
                                       ? std::string("2000-5000")
                                       : options.portRangeMin + "-" + options.portRangeMax);
    case VelTarvoListenFailure::kPortFile:
      return "no port file could be written in " + portFileDir + " (" + detail + ")";
    case VelTarvoListenFailure::kOther:
      return detail;
    case VelTarvoListenFailure::kNone:
      break;
  }
  return "its thread ended before it listened";
}

enum class StartOutcome { kListening, kListenerEnded, kTimedOut };

StartOutcome WaitForListener(VelTarvoController& controller) {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (TarvoNoteListenerPortFile()) return StartOutcome::kListening;
    if (controller.GetStatus() == QorThreads::kFinished) return StartOutcome::kListenerEnded;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return StartOutcome::kTimedOut;
}

// Waits for a stop request; false when the listener ended on its own first.
bool WaitForStopRequest(VelTarvoController& controller, std::string& name) {
  for (;;) {
    if (TarvoWaitForStopRequest(kStopSlice, name)) return true;
    if (controller.GetStatus() == QorThreads::kFinished) return false;
  }
}

// After a connector's logout the library ends the process from a request-processor thread.
void InstallLogoutTerminator() {
  QorSetProcessTerminator([](int exitCode) {
    TellStopping("logged out by a connector");
    VelTarvoResourceRecordClearOwn();  // no destructor runs after the end
    TarvoRemoveAgentFiles();
    TarvoReleasePortFileDir();
    Say("logged out by a connector; exiting");
    std::fflush(stderr);
    VelTarvoTraceFlush();
    TarvoEndProcessNow(exitCode);
  });
}

// Waits until the last built-in handler has been released; false when the deadline comes first.
bool WaitForHandlersToFinish(const TarvoStopDeadline& deadline) {
  while (TarvoBuiltinHandlersInUse() > 0) {
    if (deadline.Left().count() == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The stop did not finish in time: requests still run and may use what a return from main would
// destroy. The files go, buffered lines go out, and the process ends without destructors.
[[noreturn]] void EndAtStopDeadline(int status) {
  VelTarvoResourceRecordClearOwn();  // no destructor runs after the end
  TarvoRemoveAgentFiles();
  TarvoReleasePortFileDir();
  const int running = QorThreads::RunningBodies();
  Say("stopped at the stop deadline; " + std::to_string(running) +
      " thread(s) still running were cut short");
  VelTarvoTraceFlush();
  std::fflush(stdout);
  std::fflush(stderr);
  TarvoEndProcessNow(status);
}

// The built-in registries and the client context the listener reads; one reference, the host's.
VelTarvoClientContextAdapter* MakeContext(const TarvoAgentOptions& options,
                                          const std::string& portFileDir) {
  TarvoBuiltinOptions builtin;
  builtin.preLoginAnswer = options.preLoginAnswer;
  RegisterBuiltinRegistries(builtin);
  auto* context = new VelTarvoClientContextAdapter;
  context->SetPortFileDirPath(portFileDir);
  if (!options.portRangeMin.empty()) {
    context->SetPortRange(options.portRangeMin, options.portRangeMax);
  }
  context->SetRUVSecondaryMode(options.ruvSecondary ? 1 : 0);
  return context;
}

// Writes the process-id file, starts the record and the listener, and waits for its port file;
// 0 when it listens, else the exit status (the reason told). The controller is made either way.
int StartListener(const TarvoAgentOptions& options, const std::string& portFileDir,
                  VelTarvoClientContextAdapter* context, VelTarvoController*& controller) {
  // The process-id file comes first: a connector that sees the port file finds it beside it.
  std::string error;
  int status = 0;
  if (!TarvoWriteAgentPidFile(error)) status = Refuse(error);
  VelTarvoResourceRecordStart(TarvoPortFileDirectory(), kTarvoResourceRecordName, TarvoProcessId());
  controller = new VelTarvoController("ControllerMainThread",
                                      static_cast<VelITarvoClientContext*>(context), -1);
  if (status != 0) return status;
  if (FAILED(controller->Run(0))) return Refuse("cannot start the listener thread");
  switch (WaitForListener(*controller)) {
    case StartOutcome::kListening:
      return 0;
    case StartOutcome::kListenerEnded:
      return Refuse("the listener could not start: " + WhyListenerEnded(options, portFileDir));
    case StartOutcome::kTimedOut:
      break;
  }
  return Refuse("the listener did not write its port file " + TarvoAgentFiles().portFile +
                " in time");
}

// Serves until a stop request (0) or until the listener ends on its own (1).
int ServeUntilStopped(VelTarvoController& controller) {
  const std::string listening = "listening on 127.0.0.1 port " + TarvoListenerPort();
  Say(listening + " (process " + std::to_string(TarvoProcessId()) + "), port file " +
      TarvoAgentFiles().portFile);
  // The port file is there: connectors can find the agent now.
  TellReady(listening);
  std::string request;
  if (!WaitForStopRequest(controller, request)) {
    TellStopping("the listener ended on its own");
    return Refuse("the listener ended on its own; stopping");
  }
  const std::string stopping = "stopping (" + request + ")";
  TellStopping(stopping);
  Say(stopping);
  return 0;
}

// Stops the listener, logs out after a stop signal, removes the files and waits for the request
// threads; the replies still owed may be lost, and the process ends within the stop budget.
void StopAgent(int status, VelTarvoController* controller, VelTarvoClientContextAdapter* context) {
  TarvoStopDeadline deadline(std::chrono::steady_clock::now() + kStopBudget,
                             [status] { EndAtStopDeadline(status); });
  StopBuiltinHandlers();
  controller->StopMainController(1);
  if (status == 0) {
    HRESULT logout = controller->ForceLogout();
    Say(SUCCEEDED(logout) ? "forced logout done" : "forced logout failed");
  }
  delete controller;
  TarvoRemoveAgentFiles();
  // Request threads finish on their own; none may still run when main returns and the objects
  // that live for the process are destroyed.
  if (!QorThreads::WaitUntilNoBodyRuns(deadline.Left()) || !WaitForHandlersToFinish(deadline)) {
    deadline.EndNow();
  }
  deadline.Disarm();
  VelTarvoResourceRecordStop();
  TarvoReleasePortFileDir();
  context->Release();
}

}  // namespace

int TarvoRunAgent(const TarvoAgentOptions& options) {
  // A large request's memory goes back to the system once it is over, not at the next one.
  QorReturnLargeBlocksAtOnce();
  std::string error;
  TarvoAgentSetUp setUp;
  if (!TarvoSetUpAgent(options, setUp, error)) return Refuse(error);
  for (const std::string& what : setUp.cleared) {
    Say("cleared " + what + " of an agent that ended without its clean-up");
  }
  const std::string& portFileDir = setUp.portFileDir;
  Say("port-file directory " + portFileDir);
  Say("temporary directory " + setUp.tempDir);
  VelTarvoClientContextAdapter* context = MakeContext(options, portFileDir);
  InstallLogoutTerminator();
  VelTarvoController* controller = nullptr;
  int status = StartListener(options, portFileDir, context, controller);
  if (status == 0) status = ServeUntilStopped(*controller);
  StopAgent(status, controller, context);
  if (status == 0) Say("stopped");
  return status;
}
