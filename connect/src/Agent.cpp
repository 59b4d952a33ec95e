/*
 * Finds a running agent from the small files it leaves in a port-file directory, and checks who
 * owns the port found there. FindAgent settles on a directory, requires it to exist, then reads
 * the port and the process id from it. The port is indispensable, so each way of not getting it
 * becomes a NoAgentError with its own reason, while a process id that cannot be had is just 0.
 * Nothing here connects: an address from FindAgent may be stale until CheckListenerOwner has
 * looked at the listener.
 */
#include "tarvo/connect/Agent.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PortFile.h"
#include "PortFileText.h"
#include "posix/Files.h"
#include "posix/ListenerOwner.h"
#include "tarvo/connect/Errors.h"

namespace tarvo::connect {
namespace {

constexpr std::size_t kMostPortFileBytes = 64;

}  // namespace

namespace detail {

// Returns a port or throws NoAgentError, never a sentinel. A file that is not regular or is too
// long counts as malformed, just like bad text; kUnreadablePortFile is kept for a read that
// failed.
int ReadPortFile(const std::string& portFile) {
  std::string text;
  std::string error;
  switch (detail::ReadSmallFile(portFile, kMostPortFileBytes, text, error)) {
    case detail::ReadOutcome::kOk:
      break;
    case detail::ReadOutcome::kMissing:
      throw NoAgentError(NoAgentReason::kNoPortFile, "no agent: there is no port file " + portFile);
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
    case detail::PortText::kMalformed:
      break;
  }
  throw NoAgentError(NoAgentReason::kMalformedPortFile,
                     "no agent: the port file " + portFile +
                         " exists but holds no port number: \"" + detail::Printable(text) +
                         "\" (a port file holds decimal digits and a line feed, 1 to 65535)");
}

// Returns 0 for a missing, unreadable or malformed file alike, so callers must take 0 as "not
// known" and not as a process id.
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
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty value is passed over, since it would make the result depend on the working
  // directory. With /run/user/1000 the result is /run/user/1000/tarvo.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/tarvo";
  std::string home = detail::HomeDirectory();
  return home.empty() ? "" : home + "/.tarvo/run";
}

AgentAddress FindAgent(const std::string& dir) {
  AgentAddress address;
  address.portFileDir = dir.empty() ? DefaultPortFileDir() : dir;
  if (address.portFileDir.empty()) {
    throw NoAgentError(NoAgentReason::kNoDirectory,
                       "no agent: no port-file directory is known (XDG_RUNTIME_DIR and HOME are "
                       "not set); name one");
  }
  struct stat st {};
  if (::stat(address.portFileDir.c_str(), &st) != 0) {
    // Saved at once, because building the message strings may change errno.
    const int error = errno;
    throw NoAgentError(NoAgentReason::kNoDirectory,
                       error == ENOENT ? "no agent: the port-file directory " +
                                             address.portFileDir + " does not exist"
                                       : "no agent: cannot use the port-file directory " +
                                             address.portFileDir + ": " + std::strerror(error));
  }
  if (!S_ISDIR(st.st_mode)) {
    throw NoAgentError(
        NoAgentReason::kNoDirectory,
        "no agent: the port-file directory " + address.portFileDir + " is not a directory");
  }
  address.port = detail::ReadPortFile(detail::JoinPath(address.portFileDir, detail::kPortFileName));
  address.pid = detail::ReadPidFile(detail::JoinPath(address.portFileDir, detail::kPidFileName));
  return address;
}

void CheckListenerOwner(int port) {
  // Checked before the cast below, which would wrap silently: 65537 would become port 1 and the
  // wrong listener would be examined.
  if (port < 1 || port > 65535) throw Error("not a port: " + std::to_string(port));
  std::uint32_t uid = 0;
  detail::Owner owner = detail::OwnerOfLoopbackListener(static_cast<std::uint16_t>(port), uid);
  detail::RequireOwnListener(owner, uid, port);
}

}  // namespace tarvo::connect
