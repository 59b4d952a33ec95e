// The host process of the library: sets up the agent's directories, context and registries from
// its options, runs the main controller until a stop request (TarvoStopRequests.h), then stops it,
// logs the agent out and removes its files. A connector's logout ends the process from a
// request-processor thread (the library's rule); the host's terminator removes the files first.
// Thread-safety: TarvoRunAgent runs once, on the main thread, before any other thread exists.
#pragma once

#include "TarvoAgentOptions.h"

// Runs the agent (after TarvoPrepareStopRequests); returns the exit status (0 after a stop, 1 when
// it cannot start or its listener ends on its own).
int TarvoRunAgent(const TarvoAgentOptions& options);
