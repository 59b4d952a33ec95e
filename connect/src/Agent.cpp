/*
 * Locates a local agent through the files in its port-file directory and turns each way of not
 * finding it into a NoAgentError with a reason and a readable message. FindAgent settles the
 * directory, makes sure that it is one, then reads the port file, which must be good, and the pid
 * file, which may be absent or useless. No connection is made here, and FindAgent does not ask who
 * owns the port: CheckListenerOwner is a separate step that needs the port found first.
 */
#include "tarvo/connect/Agent.h"

#include "Files.h"
#include "ListenerOwner.h"
#include "PortFile.h"
#include "PortFileText.h"
#include "tarvo/connect/Errors.h"

namespace tarvo::connect {
namespace {

// The text "65535" with its line feed takes six bytes, so this leaves ample room. The pid file is
// read under the same limit.
constexpr std::size_t kMostPortFileBytes = 64;

}  // namespace

namespace detail {

// Works in two stages, reading and then parsing, and returns only a port that ParsePortText
// accepted; every other outcome throws.
int ReadPortFile(const std::string& portFile) {
  std::string text;
  std::string error;
  switch (detail::ReadSmallFile(portFile, kMostPortFileBytes, text, error)) {
    case detail::ReadOutcome::kOk:
      break;
    case detail::ReadOutcome::kMissing:
      throw NoAgentError(NoAgentReason::kNoPortFile, "no agent: there is no port file " + portFile);
    // Counts as malformed, not unreadable: something is there under that name, but it cannot be a
    // port file.
    case detail::ReadOutcome::kNotRegular:
      throw NoAgentError(NoAgentReason::kMalformedPortFile,
                         "no agent: the port file " + portFile + " is not a regular file");
    case detail::ReadOutcome::kTooLarge:
      throw NoAgentError(NoAgentReason::kMalformedPortFile,
                         "no agent: the port file " + portFile +
                             " exists but holds no port number (it is far too long)");
    case detail::ReadOutcome::kError:
      throw NoAgentError(NoAgentReason::kUnreadablePortFile,
                         "no agent: cannot read the port file " + portFile + ": " + error);
  }
  int port = 0;
  switch (detail::ParsePortText(text, port)) {
    case detail::PortText::kOk:
      return port;
    case detail::PortText::kEmpty:
      throw NoAgentError(
          NoAgentReason::kMalformedPortFile,
          "no agent: the port file " + portFile + " exists but holds no port number (it is empty)");
    // Leaves the switch for the throw below, which quotes the text that was found.
    case detail::PortText::kMalformed:
      break;
  }
  throw NoAgentError(NoAgentReason::kMalformedPortFile,
                     "no agent: the port file " + portFile +
                         " exists but holds no port number: \"" + detail::Printable(text) +
                         "\" (a port file holds decimal digits and a line feed, 1 to 65535)");
}

// Unlike ReadPortFile, this reports no reason: a pid file that is missing, unreadable or malformed
// gives 0, which callers must take as "pid unknown". An agent can thus be found without its pid.
long ReadPidFile(const std::string& pidFile) {
  std::string text;
  std::string error;
  long pid = 0;
  if (detail::ReadSmallFile(pidFile, kMostPortFileBytes, text, error) == detail::ReadOutcome::kOk &&
      detail::ParsePidText(text, pid)) {
    return pid;
  }
  return 0;
}

}  // namespace detail

std::string DefaultPortFileDir() {
  return detail::DefaultRunDirectory();
}

AgentAddress FindAgent(const std::string& dir) {
  AgentAddress address;
  address.portFileDir = dir.empty() ? DefaultPortFileDir() : dir;
  // Reached with an empty dir argument when no default directory is known either.
  if (address.portFileDir.empty()) {
    throw NoAgentError(NoAgentReason::kNoDirectory, "no agent: no port-file directory is known (" +
                                                        detail::WhyNoRunDirectory() +
                                                        "); name one");
  }
  std::string error;
  switch (detail::LookAtDirectory(address.portFileDir, error)) {
    case detail::DirectoryState::kDirectory:
      break;
    case detail::DirectoryState::kMissing:
      throw NoAgentError(NoAgentReason::kNoDirectory, "no agent: the port-file directory " +
                                                          address.portFileDir + " does not exist");
    case detail::DirectoryState::kNotDirectory:
      throw NoAgentError(
          NoAgentReason::kNoDirectory,
          "no agent: the port-file directory " + address.portFileDir + " is not a directory");
    case detail::DirectoryState::kError:
      throw NoAgentError(
          NoAgentReason::kNoDirectory,
          "no agent: cannot use the port-file directory " + address.portFileDir + ": " + error);
  }
  // The port comes first because it decides whether there is an agent at all; when this throws,
  // the pid file is not looked at.
  address.port = detail::ReadPortFile(detail::JoinPath(address.portFileDir, detail::kPortFileName));
  address.pid = detail::ReadPidFile(detail::JoinPath(address.portFileDir, detail::kPidFileName));
  return address;
}

void CheckListenerOwner(int port) {
  // Port 0 or 65536, for example, ends here with a plain Error, before any listener is looked up.
  if (port < 1 || port > 65535) throw Error("not a port: " + std::to_string(port));
  detail::RequireOwnLoopbackListener(port);
}

}  // namespace tarvo::connect
