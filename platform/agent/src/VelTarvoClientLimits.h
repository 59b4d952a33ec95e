// What the clients of a server connection may hold of the listener, each and all together: how
// long a reply write may make no progress, how long the rest of a begun message may take, how
// many requests of one client and of all clients may
// run at once, how many clients are served at once, and how long a client that has sent nothing
// and has no request running keeps its place while the places are all taken and another connector
// waits. Values, copied into each connection and each accepted client.
// Thread-safety: values and a pure function of the environment.
#pragma once

struct VelTarvoClientLimits {
  static constexpr int kWriteStallMs = 10000;
  static constexpr int kIdleMs = 30000;
  static constexpr int kMaxRunning = 256;
  static constexpr int kMaxClients = 64;
  static constexpr int kMaxRunningInAll = 1024;
  static constexpr int kRestOfMessageMs = 5000;

  int writeStallMs = kWriteStallMs;  // a reply write stalled this long ends the client
  int idleMs = kIdleMs;              // an idle client gives its place to a connector that waits
  int maxRunning = kMaxRunning;      // requests of one client running at once
  int maxClients = kMaxClients;      // clients served at once; more wait to be accepted
  int maxRunningInAll = kMaxRunningInAll;  // requests of all clients running at once
  // The rest of a begun message is due this long after the reader first finds it missing (a
  // whole message takes milliseconds); a client that stops in the middle is dropped.
  int restOfMessageMs = kRestOfMessageMs;

  // The defaults, each lowered by its environment variable when that holds a whole number from 1
  // up to the default: TARVO_WRITE_STALL_MS, TARVO_IDLE_CLIENT_MS, TARVO_CLIENT_MAX_REQUESTS,
  // TARVO_MAX_CLIENTS, TARVO_MAX_RUNNING_REQUESTS (so that a test need not wait 10 or 30 seconds,
  // nor make a thousand requests). Nothing can raise them.
  static VelTarvoClientLimits FromEnvironment();
};
