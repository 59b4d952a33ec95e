// The host process of the library: sets up the agent's directories, context and registries from
// its options, runs the main controller until a stop signal, then stops it, logs the agent
// out and removes its files. A connector's logout ends the process from a request-processor
// thread (the library's rule); the host's terminator removes the files first.
// Thread-safety: TarvoRunAgent runs once, on the main thread, before any other thread exists.
#pragma once

#include "TarvoAgentOptions.h"

// Blocks the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) for every thread of the process (the
// host waits for them) and ignores SIGPIPE (a closed standard output must not kill the agent before
// it has cleaned up), SIGUSR1, SIGUSR2 and SIGALRM, which would otherwise end it without its
// clean-up. Call first in main, before any thread exists.
void TarvoPrepareSignals();

// Runs the agent; returns the exit status (0 after a stop, 1 when it cannot start or its listener
// ends on its own).
int TarvoRunAgent(const TarvoAgentOptions& options);
