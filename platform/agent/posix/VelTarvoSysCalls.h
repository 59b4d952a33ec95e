// The operating system as the agent components' leaves and the host call it: the framework's one
// system-call table (QorSys, QorSysCalls), its descriptor owner (QorFd) and its file functions
// relative to an open directory (QorFilesAt), which the framework offers to the operating-system
// code of the layers above it. The agent keeps no table of its
// own, so a table that a test installs reaches every call of the agent as it does the
// framework's. This is the one place where the agent's code names the framework's leaf headers.
// Thread-safety: as QorSysCalls.h and QorFd.h say.
#pragma once

#include "posix/QorFd.h"
#include "posix/QorFilesAt.h"
#include "posix/QorSysCalls.h"
