// Registers the agent's component classes ("VelTarvoRequest", "VelTarvoResponse") with the
// framework's component registry. Idempotent; the client context and the command-handler factory
// call it, so a host never has to, but may.
// Thread-safety: may be called from any thread.
#pragma once

void VelTarvoRegisterAgentComponents();
