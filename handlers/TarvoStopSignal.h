// The process-wide stop signal of the built-in handlers: commands that wait (sleep, longtask)
// wait on it, so a host that shuts down ends them at once instead of waiting them out.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <chrono>

// Waits for the duration, or less when the signal is raised. False when it was (or is) raised.
bool TarvoWaitUnlessStopped(std::chrono::milliseconds duration);

// Raises the signal: every waiting and later wait ends at once.
void TarvoRaiseStopSignal();
// Lowers it again (tests that run several agents' worth of handlers in one process).
void TarvoClearStopSignal();
