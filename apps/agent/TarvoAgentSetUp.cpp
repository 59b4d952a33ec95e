#include "TarvoAgentSetUp.h"

#include "QorEnvironment.h"
#include "TarvoAgentDirectories.h"
#include "TarvoAgentFiles.h"
#include "TarvoAgentProcess.h"
#include "TarvoDirectories.h"
#include "VelTarvoClientTrace.h"

namespace {

// The temporary directory ("QorTemp"): the flag, else the environment, else the default. Whichever
// names it, it is held to the agent's rule for directories.
bool PrepareTempDir(const TarvoAgentOptions& options, std::string& dir,
                    VelTarvoDirectoryHandle& opened, std::string& error) {
  const char* fromEnvironment = QorGetEnv("QorTemp");
  if (!options.tempDir.empty()) {
    dir = options.tempDir;
  } else if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
    dir = fromEnvironment;
  } else {
    dir = TarvoDefaultTempDir();
    return TarvoEnsureOwnDirectory(dir, opened, error);
  }
  return TarvoEnsureNamedOwnDirectory(dir, opened, error);
}

bool PreparePortFileDir(const TarvoAgentOptions& options, std::string& dir,
                        VelTarvoDirectoryHandle& opened, std::string& error) {
  if (!options.portFileDir.empty()) {
    dir = options.portFileDir;
    return TarvoEnsureNamedOwnDirectory(dir, opened, error);
  }
  dir = TarvoDefaultPortFileDir();
  return TarvoEnsureOwnDirectory(dir, opened, error);
}

// The agent's two directories, prepared and checked.
bool PrepareDirectories(const TarvoAgentOptions& options, TarvoAgentSetUp& setUp,
                        std::string& error) {
  if (!PrepareTempDir(options, setUp.tempDir, setUp.tempDirectory, error)) {
    error = "temporary directory: " + error;
    return false;
  }
  TarvoSetEnvironment("QorTemp", setUp.tempDir);
  if (!PreparePortFileDir(options, setUp.portFileDir, setUp.portFileDirectory, error)) {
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
    TarvoSetEnvironment("TARVO_DO_SERVICE_PORT_FILE", options.doServicePortFile);
  }
  return true;
}

}  // namespace

bool TarvoSetUpAgent(const TarvoAgentOptions& options, TarvoAgentSetUp& setUp, std::string& error) {
  // The claim comes last: nothing is written into the directory before it, and nothing after it
  // can fail without the stop that lets go of it. One directory serves one agent: one that
  // another agent holds is refused, and what a dead one left is cleared (its record names what a
  // hard kill left).
  return PrepareDirectories(options, setUp, error) && ApplyProcessOptions(options, error) &&
         TarvoClaimPortFileDir(setUp.portFileDirectory, setUp.cleared, error);
}
