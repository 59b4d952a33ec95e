// The connection kinds that VelTarvoConnectionFactory can make, each defined by its OS leaf.
// Each returns a new connection with one reference (the caller's), or null.
// Thread-safety: may be called from any thread.
#pragma once

#include "VelITarvoConnection.h"

// Kind "SOCKET": a loopback TCP server connection (src/VelTarvoSocketConnection.cpp).
VelITarvoConnection* VelTarvoNewSocketConnection();
