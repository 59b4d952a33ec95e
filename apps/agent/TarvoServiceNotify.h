// What the host tells the service manager that started it (systemd, for a Type=notify unit):
// "READY=1" once connectors can find the listener, "STOPPING=1" when it begins to stop. Without
// such a manager (no $NOTIFY_SOCKET) nothing is sent. The system's body is in the leaf of the
// system the host is built for (posix/: a datagram to $NOTIFY_SOCKET; win32/: nothing, Windows has
// no such manager).
// Thread-safety: any thread; each call stands alone.
#pragma once

#include <string>

// Sends state (lines "NAME=VALUE", e.g. "READY=1\nSTATUS=...") to the service manager. True when
// it was sent or no manager asked for it; false with the reason when $NOTIFY_SOCKET names a socket
// that cannot be reached.
bool TarvoNotifyServiceManager(const std::string& state, std::string& error);
