// tarvo-connect's one exchange: writes the command document, sends the thin request, waits for
// the thin response and prints the document it names (and, for an asynchronous command, the final
// document once it is there).
// Thread-safety: runs on the main thread only.
#pragma once

#include "TarvoConnectOptions.h"

// The exit status: 0 success, 1 a failure answer, 2 a local error (as for a usage error), 3 no
// agent found, 4 a time-out.
int TarvoRunConnect(const TarvoConnectOptions& options);
