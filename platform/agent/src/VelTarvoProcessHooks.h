// Process-level calls of the agent components' background work: a thread of their own that takes
// no signal from the host. (Their handlers around a fork go through the framework's QorAtFork.)
// Not exported; the POSIX body is in posix/VelTarvoProcessHooks.cpp.
// Thread-safety: may be called from any thread.
#pragma once

namespace veltarvo_process {

// Starts body on a detached thread with every signal blocked, so that a host that waits for its
// signals on one thread still gets them there. False when no thread could be started.
bool StartBackgroundThread(void (*body)());

}  // namespace veltarvo_process
