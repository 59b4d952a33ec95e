// The trace channel of the agent components' own lines ("VelTarvoDetails", as in the library).
// Include once per source file; each file gets a channel of its own. Not exported.
// Thread-safety: channels may be used from any thread.
#pragma once

#include "VelTarvoClientTrace.h"

namespace {
[[maybe_unused]] VelTarvoClientTrace gAgentTrace("VelTarvoDetails", "VelTarvoDetails", "STDOUT",
                                                 1024, 0);
}  // namespace
