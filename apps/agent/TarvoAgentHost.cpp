#include "TarvoAgentHost.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "QorOsServices.h"
#include "QorThreads.h"
#include "TarvoAgentDirectories.h"
#include "TarvoAgentFiles.h"
#include "TarvoBuiltinRegistries.h"
#include "TarvoDirectories.h"
#include "TarvoStopDeadline.h"
#include "VelTarvoClientContextAdapter.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoController.h"
#include "VelTarvoListenFailure.h"
#include "VelTarvoResourceRecord.h"
#include "posix/VelTarvoSysCalls.h"

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
// From the stop signal to the end of the process, whatever is in flight; well within the 2 s that
// a stop may take, with room for the exit itself.
constexpr auto kStopBudget = std::chrono::milliseconds(1500);

void Say(const std::string& text) {
  std::fprintf(stdout, "tarvo-agent: %s\n", text.c_str());
  std::fflush(stdout);
}

int Refuse(const std::string& text) {
  std::fprintf(stderr, "tarvo-agent: %s\n", text.c_str());
  std::fflush(stderr);
  return 1;
}

// The signals that stop the agent cleanly: the usual stop requests, a closed terminal (SIGHUP) and
// the quit key (SIGQUIT, which would otherwise end the process with a core dump and no clean-up).
struct NamedSignal {
  int number;
  const char* name;
};
constexpr NamedSignal kStopSignals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
// Signals whose default would end the process at once but that ask nothing of the agent: ignored.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const NamedSignal& stop : kStopSignals) sigaddset(&set, stop.number);
  return set;
}

const char* StopSignalName(int number) {
  for (const NamedSignal& stop : kStopSignals) {
    if (stop.number == number) return stop.name;
  }
  return "a signal";
}

// The temporary directory ("QorTemp"): the flag, else the environment, else the default. Whichever
// names it, it is held to the agent's rule for directories.
bool PrepareTempDir(const TarvoAgentOptions& options, std::string& dir, std::string& error) {
  const char* fromEnvironment = std::getenv("QorTemp");
  if (!options.tempDir.empty()) {
    dir = options.tempDir;
  } else if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
    dir = fromEnvironment;
  } else {
    dir = TarvoDefaultTempDir();
    return TarvoEnsureOwnDirectory(dir, error);
  }
  return TarvoEnsureNamedOwnDirectory(dir, error);
}

bool PreparePortFileDir(const TarvoAgentOptions& options, std::string& dir, std::string& error) {
  if (!options.portFileDir.empty()) {
    dir = options.portFileDir;
    return TarvoEnsureNamedOwnDirectory(dir, error);
  }
  dir = TarvoDefaultPortFileDir();
  return TarvoEnsureOwnDirectory(dir, error);
}

// One directory serves one agent: refuse one that another agent holds, and clear what a dead one
// left behind (its record names what a hard kill left).
bool ClaimPortFileDir(const std::string& dir, std::string& error) {
  std::vector<std::string> cleared;
  if (!TarvoClaimPortFileDir(dir, cleared, error)) return false;
  for (const std::string& what : cleared) {
    Say("cleared " + what + " of an agent that ended without its clean-up");
  }
  return true;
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
    // Only the listener's own file counts: something else at that name (a directory that could
    // not be cleared away) is no sign of a listener.
    struct stat st {};
    if (QorSys().Stat(TarvoAgentFiles().portFile.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      TarvoNoteListenerPortFile();
      return StartOutcome::kListening;
    }
    if (controller.GetStatus() == QorThreads::kFinished) return StartOutcome::kListenerEnded;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return StartOutcome::kTimedOut;
}

std::string ReadPort() {
  FILE* file = std::fopen(TarvoAgentFiles().portFile.c_str(), "r");
  if (file == nullptr) return "?";
  int port = 0;
  bool ok = std::fscanf(file, "%d", &port) == 1;
  std::fclose(file);
  return ok ? std::to_string(port) : "?";
}

// Waits for a stop signal; false when the listener ended on its own first.
bool WaitForStopSignal(VelTarvoController& controller, int& signalNumber) {
  sigset_t set = StopSignals();
  timespec slice{0, 200 * 1000 * 1000};
  for (;;) {
    int received = sigtimedwait(&set, nullptr, &slice);
    if (received > 0) {
      signalNumber = received;
      return true;
    }
    if (controller.GetStatus() == QorThreads::kFinished) return false;
  }
}

// After a connector's logout the library ends the process from a request-processor thread.
void InstallLogoutTerminator() {
  QorSetProcessTerminator([](int exitCode) {
    VelTarvoResourceRecordClearOwn();  // no destructor runs after _exit
    TarvoRemoveAgentFiles();
    TarvoReleasePortFileDir();
    std::fprintf(stdout, "tarvo-agent: logged out by a connector; exiting\n");
    std::fflush(stdout);
    std::fflush(stderr);
    VelTarvoTraceFlush();
    _exit(exitCode);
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
  VelTarvoResourceRecordClearOwn();  // no destructor runs after _exit
  TarvoRemoveAgentFiles();
  TarvoReleasePortFileDir();
  const int running = QorThreads::RunningBodies();
  Say("stopped at the stop deadline; " + std::to_string(running) +
      " thread(s) still running were cut short");
  VelTarvoTraceFlush();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

// The agent's two directories, prepared and checked.
bool PrepareDirectories(const TarvoAgentOptions& options, std::string& tempDir,
                        std::string& portFileDir, std::string& error) {
  if (!PrepareTempDir(options, tempDir, error)) {
    error = "temporary directory: " + error;
    return false;
  }
  setenv("QorTemp", tempDir.c_str(), 1);
  if (!PreparePortFileDir(options, portFileDir, error)) {
    error = "port-file directory: " + error;
    return false;
  }
  return true;
}

// Where trace lines go and which DO service a command tells.
bool ApplyProcessOptions(const TarvoAgentOptions& options, std::string& error) {
  if (!options.trace.empty() && FAILED(VelTarvoTraceConfigure(options.trace))) {
    error = "cannot write trace lines to " + options.trace;
    return false;
  }
  if (!options.doServicePortFile.empty()) {
    setenv("TARVO_DO_SERVICE_PORT_FILE", options.doServicePortFile.c_str(), 1);
  }
  return true;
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
  VelTarvoResourceRecordStart(TarvoAgentFiles().record, static_cast<long>(getpid()));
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

// Serves until a stop signal (0) or until the listener ends on its own (1).
int ServeUntilStopped(VelTarvoController& controller) {
  Say("listening on 127.0.0.1 port " + ReadPort() + " (process " +
      std::to_string(static_cast<long>(getpid())) + "), port file " + TarvoAgentFiles().portFile);
  int signalNumber = 0;
  if (!WaitForStopSignal(controller, signalNumber)) {
    return Refuse("the listener ended on its own; stopping");
  }
  Say(std::string("stopping (") + StopSignalName(signalNumber) + ")");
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

void TarvoPrepareSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (int number : kIgnoredSignals) signal(number, SIG_IGN);
}

int TarvoRunAgent(const TarvoAgentOptions& options) {
  // A large request's memory goes back to the system once it is over, not at the next one.
  QorReturnLargeBlocksAtOnce();
  std::string error;
  std::string tempDir;
  std::string portFileDir;
  // The claim comes last: nothing is written into the directory before it, and nothing after it
  // can fail without the stop that lets go of it.
  if (!PrepareDirectories(options, tempDir, portFileDir, error) ||
      !ApplyProcessOptions(options, error) || !ClaimPortFileDir(portFileDir, error)) {
    return Refuse(error);
  }
  Say("port-file directory " + portFileDir);
  Say("temporary directory " + tempDir);
  VelTarvoClientContextAdapter* context = MakeContext(options, portFileDir);
  InstallLogoutTerminator();
  VelTarvoController* controller = nullptr;
  int status = StartListener(options, portFileDir, context, controller);
  if (status == 0) status = ServeUntilStopped(*controller);
  StopAgent(status, controller, context);
  if (status == 0) Say("stopped");
  return status;
}
