// Whether a listener serves a port file now: the file holds a port on which some socket listens,
// as the kernel's socket table says. Nothing connects to it, so a listener that serves one client
// at a time is not disturbed. Used before a listener is started in a directory that may already
// be served.
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include "QorUnicodeString.h"
#include "VelTarvoDirectoryHandle.h"

// False when the file is missing or holds no port, or when no socket listens on its port. Fails
// closed: when the socket table cannot be read, a port file that holds a port counts as served.
bool VelTarvoIsPortFileServed(const QorUnicodeString& portFilePath);
// The same for the port file name of the open directory dir.
bool VelTarvoIsPortFileServed(const VelTarvoDirectoryHandle& dir, const QorUnicodeString& name);
// Whether some socket listens on port now; fails closed like VelTarvoIsPortFileServed.
bool VelTarvoIsPortServed(int port);
