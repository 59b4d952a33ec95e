// What one client of a server connection may hold of the listener: how long a reply write may
// make no progress, how long a client that has sent nothing and has no request running keeps the
// connection while another connector waits, and how many of its requests may run at once. Values,
// copied into each accepted client.
// Thread-safety: values and a pure function of the environment.
#pragma once

struct VelTarvoClientLimits {
  static constexpr int kWriteStallMs = 10000;
  static constexpr int kIdleMs = 30000;
  static constexpr int kMaxRunning = 256;

  int writeStallMs = kWriteStallMs;  // a reply write stalled this long ends the client
  int idleMs = kIdleMs;              // an idle client is closed when another connector waits
  int maxRunning = kMaxRunning;      // requests of one client running at once

  // The defaults, each lowered by its environment variable when that holds a whole number from 1
  // up to the default: TARVO_WRITE_STALL_MS, TARVO_IDLE_CLIENT_MS, TARVO_CLIENT_MAX_REQUESTS (so
  // that a test need not wait 10 or 30 seconds). Nothing can raise them.
  static VelTarvoClientLimits FromEnvironment();
};
