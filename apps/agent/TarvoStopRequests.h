// What asks the agent to stop, as the system delivers it: the stop signals on POSIX (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT), the console's control events on Windows (Ctrl+C, Ctrl+Break, the
// console closed, logoff, shutdown). The host waits for one on its main thread, never in a signal
// handler. One body per operating system, in the leaf (posix/, win32/).
// Thread-safety: TarvoPrepareStopRequests once, first in main, before any thread exists; then
// TarvoWaitForStopRequest from the host's thread only.
#pragma once

#include <chrono>
#include <string>

// Makes the stop requests wait for the host instead of ending the process: on POSIX the stop
// signals are blocked for every thread (each inherits the mask) and SIGPIPE (a closed standard
// output must not kill the agent before it has cleaned up), SIGUSR1, SIGUSR2 and SIGALRM, which
// would end it without its clean-up, are ignored; on Windows a console control handler is set.
void TarvoPrepareStopRequests();

// Waits up to slice for a stop request: true, with the request's name ("SIGTERM", "Ctrl+C") in
// name, when one came.
bool TarvoWaitForStopRequest(std::chrono::milliseconds slice, std::string& name);
