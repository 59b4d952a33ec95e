// VelTarvoClientLimits: the defaults and their lowering from the environment.
#include "src/VelTarvoClientLimits.h"

#include <cerrno>
#include <cstdlib>

#include "QorEnvironment.h"

namespace {

// The value of the variable when it is a whole number in [1, limit]; limit otherwise.
int Lowered(const char* name, int limit) {
  const char* text = QorGetEnv(name);
  if (text == nullptr || *text < '0' || *text > '9') return limit;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1 || value > limit) return limit;
  return static_cast<int>(value);
}

}  // namespace

VelTarvoClientLimits VelTarvoClientLimits::FromEnvironment() {
  VelTarvoClientLimits limits;
  limits.writeStallMs = Lowered("TARVO_WRITE_STALL_MS", kWriteStallMs);
  limits.idleMs = Lowered("TARVO_IDLE_CLIENT_MS", kIdleMs);
  limits.maxRunning = Lowered("TARVO_CLIENT_MAX_REQUESTS", kMaxRunning);
  limits.maxClients = Lowered("TARVO_MAX_CLIENTS", kMaxClients);
  limits.maxRunningInAll = Lowered("TARVO_MAX_RUNNING_REQUESTS", kMaxRunningInAll);
  return limits;
}
