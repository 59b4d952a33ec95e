// Process-level calls of the agent components' background work: a thread of their own that takes
// no signal from the host, and hooks around a fork for state that a child must not inherit as it
// is (a lock held by another thread, lines buffered for the parent). Not exported; the POSIX
// bodies are in posix/VelTarvoProcessHooks.cpp.
// Thread-safety: may be called from any thread; fork hooks run on the thread that forks.
#pragma once

namespace veltarvo_process {

// Starts body on a detached thread with every signal blocked, so that a host that waits for its
// signals on one thread still gets them there. False when no thread could be started.
bool StartBackgroundThread(void (*body)());

// Registers hooks run before a fork, then in the parent and in the child after it. False when
// the system refuses them.
bool AtFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace veltarvo_process
