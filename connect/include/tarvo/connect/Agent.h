// Finding the agent: its port-file directory, the port file read whole and checked, the
// process-id file beside it, and the check that the port's listener belongs to this user.
// Thread-safety: every function may be called from any thread (they read the environment and
// the file system, and keep no state).
#pragma once

#include <string>

#include "tarvo/connect/Export.h"

namespace tarvo::connect {

// The agent's default port-file directory: "$XDG_RUNTIME_DIR/tarvo" when XDG_RUNTIME_DIR is an
// absolute path, else "<home>/.tarvo/run"; on Windows "%LOCALAPPDATA%\Tarvo\run". Empty when no
// such directory is known.
TARVO_CONNECT_API std::string DefaultPortFileDir();

struct TARVO_CONNECT_API AgentAddress {
  std::string portFileDir;  // the directory the port file was read from
  int port = 0;             // from "vutengine.port"
  long pid = 0;             // from "vutengine.processid"; 0 when it is missing or not a number
};

// Reads dir/vutengine.port (dir empty: DefaultPortFileDir()), which must hold decimal digits and
// a line feed, nothing else, naming a port from 1 to 65535; and dir/vutengine.processid when it is
// there. Throws NoAgentError saying which of these failed. It does not connect.
TARVO_CONNECT_API AgentAddress FindAgent(const std::string& dir = "");

// Checks that the socket listening on 127.0.0.1:port belongs to the effective user of this
// process. The kernel is asked through netlink socket diagnostics, else through the LISTEN rows
// of /proc/net/tcp and /proc/net/tcp6; on Windows the system's TCP table names the listening
// process, whose user is compared with this process's. Throws ForeignListenerError when another
// user owns it or its owner cannot be told, NoAgentError (kNothingListening) when nothing listens
// there.
TARVO_CONNECT_API void CheckListenerOwner(int port);

}  // namespace tarvo::connect
