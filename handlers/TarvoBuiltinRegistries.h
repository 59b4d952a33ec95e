// The built-in command registries of tarvo-agent: "VelTarvoClientRegistry" (the default),
// "VelTarvoWLNClientRegistry" and "MorvTarvoClientRegistry", filled with commands that show what
// the agent does without a server (ping, echo, status, sleep, longtask, notify, preLoginEx,
// logout and the download family; "wlnInfo" and "morvInfo" only in their specific registries).
// The host registers them once at start-up; the options live as long as the handlers.
// Thread-safety: RegisterBuiltinRegistries and StopBuiltinHandlers may be called from any thread.
#pragma once

#include <chrono>
#include <string>

struct TarvoBuiltinOptions {
  // The answer of the built-in "preLoginEx" command, which picks the specific registry:
  // "false" chooses VelTarvoWLNClientRegistry, any other non-empty text MorvTarvoClientRegistry.
  std::string preLoginAnswer = "false";
  // What "status" counts its uptime from.
  std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
};

// Registers every built-in handler with the command-handler factory under the three registry
// names. Registering again replaces the handlers (and their options).
void RegisterBuiltinRegistries(const TarvoBuiltinOptions& options);

// Ends the commands that wait (sleep, longtask) at once, with a failure; later ones too. For the
// host's shutdown.
void StopBuiltinHandlers();

// How many built-in handler objects exist now: the host waits for this to reach 0 before it
// returns from main, so no command still runs while the process tears down.
int TarvoBuiltinHandlersInUse();

// The command names of each registry, for documentation and tests.
extern const char* const kTarvoCommonCommands[];
extern const int kTarvoCommonCommandCount;
