// The host's few calls on its own process: its environment, and its end when no destructor may run
// any more. One body per operating system, in the leaf (posix/, win32/).
// Thread-safety: TarvoSetEnvironment on the host's thread during set-up, while no other thread
// reads the environment; TarvoEndProcessNow from any thread.
#pragma once

#include <string>

// Sets the environment variable name to value (UTF-8) for this process, where the framework reads
// it. False when the system refuses.
bool TarvoSetEnvironment(const char* name, const std::string& value);

// Ends the process at once with status: no exit handlers, no destructors, no flush (the caller
// flushes first).
[[noreturn]] void TarvoEndProcessNow(int status);
