// Why the latest server connection of this process could not start listening: no free port in
// its range, or no port file could be written. The listener thread only traces its failure; the
// host asks here once that thread has ended, to tell its user which it was.
// Thread-safety: both functions may be called from any thread.
#pragma once

#include <string>

enum class VelTarvoListenFailure { kNone, kNoFreePort, kPortFile, kOther };

// Records a failure (detail: the system's reason, may be empty); the latest one counts.
void VelTarvoRecordListenFailure(VelTarvoListenFailure kind, const std::string& detail);
// The latest failure recorded in this process, kNone when there was none.
VelTarvoListenFailure VelTarvoLastListenFailure(std::string& detail);
