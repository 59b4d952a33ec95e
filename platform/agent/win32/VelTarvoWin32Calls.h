// The operating system as the agent components' Windows leaves call it: the framework's one
// Windows table (QorWin32, QorWin32Calls: files, tokens, Winsock, the TCP table, processes, file
// mappings), its handle owner (QorHandle), its text conversion and its directory rule, which the
// framework offers to the Windows code of the layers above it. The agent keeps no table of its
// own, so a table that a test installs reaches every call of the agent as it does the framework's.
// This is the one place where the agent's code names the framework's Windows leaf headers.
// Windows leaf; the POSIX build has posix/VelTarvoSysCalls.h.
// Thread-safety: as QorWin32Calls.h and QorHandle.h say.
#pragma once

#include "win32/QorHandle.h"
#include "win32/QorWin32Calls.h"
#include "win32/QorWin32Security.h"
#include "win32/QorWin32Text.h"

// Starts Winsock 2 for the process once (never stopped: sockets live until the process ends).
// False with the system's error when it cannot be started; the next call tries again.
bool VelTarvoStartWinsock(int& error);
