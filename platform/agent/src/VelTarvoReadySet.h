// VelTarvoReadySet: the sockets that a server connection's reading thread waits on at once
// (its listening socket, its clients, its wake-up descriptors), each under a key of the caller's
// and with what it waits for; Wait reports the ready ones. Owned by the connection's readiness loop
// (VelTarvoClientLoop) for its life.
// Level-triggered: a socket is reported for as long as it is ready. One body per system: epoll on
// POSIX (posix/VelTarvoReadySet.cpp), WSAPoll over an array on Windows
// (win32/VelTarvoReadySet.cpp); the operations are kept to what both can do.
// Thread-safety: one thread (the loop's reader).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class VelTarvoReadySet {
 public:
  // What a descriptor is waited for. A hang-up or an error is reported whatever is wanted.
  enum class Want { kNothing, kRead, kWrite };
  struct Event {
    std::uint64_t key;
    bool readable;
    bool writable;
    bool hungUp;  // hang-up or error
  };

  VelTarvoReadySet();
  ~VelTarvoReadySet();
  VelTarvoReadySet(const VelTarvoReadySet&) = delete;
  VelTarvoReadySet& operator=(const VelTarvoReadySet&) = delete;

  // Makes the set; false (VelTarvoLastSocketError set) when the system cannot.
  bool Open();
  // Adds fd under key; false (VelTarvoLastSocketError set) when it cannot be added.
  bool Add(int fd, std::uint64_t key, Want want);
  // Waits for something else from now on.
  bool Change(int fd, std::uint64_t key, Want want);
  // Takes fd out of the set (before it is closed).
  void Remove(int fd);
  // Waits up to timeoutMs (negative: without limit) until some descriptor is ready and fills
  // ready with each of them (an interrupted wait reports nothing). False (VelTarvoLastSocketError
  // set) when the wait itself fails.
  bool Wait(int timeoutMs, std::vector<Event>& ready);

 private:
  struct State;  // the system's set
  std::unique_ptr<State> state_;
};
