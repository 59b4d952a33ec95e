// QorAtFork: handlers run around fork() for state that a forked child must not inherit as it is
// (a lock that another thread holds, threads the child does not have, work buffered for the
// parent, the cached id of a thread). The one registration of the framework and of the components
// above it; a system without fork runs none.
// Thread-safety: may be called from any thread; the handlers run on the thread that forks, the
// child's in the child.
#pragma once

// Registers prepare, run before a fork in the forking thread, and parent and child, run after it
// in each process; any of them may be null. Handlers registered later prepare first and finish
// last. False when the system refuses them.
bool QorAtFork(void (*prepare)(), void (*parent)(), void (*child)());
