// The three trace channels of a library source file ("VelTarvo", "VelTarvoDetails",
// "VelTarvoPCS"), made when the library is loaded. Include once per source file: each file gets
// channels of its own.
// Thread-safety: channels may be used from any thread.
#pragma once

#include "VelTarvoClientTrace.h"

namespace {
[[maybe_unused]] VelTarvoClientTrace gTraceVelTarvo("VelTarvo", "VelTarvo", "STDOUT", 1024, 0);
[[maybe_unused]] VelTarvoClientTrace gTraceDetails("VelTarvoDetails", "VelTarvoDetails", "STDOUT",
                                                   1024, 0);
[[maybe_unused]] VelTarvoClientTrace gTracePCS("VelTarvoPCS", "VelTarvoPCS", "STDOUT", 1024, 0);
}  // namespace
