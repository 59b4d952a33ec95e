// VelTarvoReadySet: the descriptors that a server connection's reading thread waits on at once
// (its listening socket, its clients, its wake-up descriptors), each under a key of the caller's
// and with what it waits for; Wait reports the ready ones. Owned by the connection's readiness loop
// (VelTarvoClientLoop) for its life.
// This leaf is epoll, level-triggered: a descriptor is reported for as long as it is ready. The
// operations are kept to what a set over an array of descriptors can do as well (poll, WSAPoll),
// so another system's leaf needs nothing more.
// Thread-safety: one thread (the loop's reader).
#pragma once

#include <cstdint>
#include <vector>

#include "posix/VelTarvoSysCalls.h"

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

  // Makes the set; false (errno set) when the system cannot.
  bool Open();
  // Adds fd under key; false (errno set) when it cannot be added.
  bool Add(int fd, std::uint64_t key, Want want);
  // Waits for something else from now on.
  bool Change(int fd, std::uint64_t key, Want want);
  // Takes fd out of the set (before it is closed).
  void Remove(int fd);
  // Waits up to timeoutMs (negative: without limit) until some descriptor is ready and fills
  // ready with each of them (an interrupted wait reports nothing). False (errno set) when the
  // wait itself fails.
  bool Wait(int timeoutMs, std::vector<Event>& ready);

 private:
  QorFd epollFd_;
};
