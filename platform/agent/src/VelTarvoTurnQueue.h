// VelTarvoTurnQueue: the order in which a server connection's reading thread serves what is ready
// (its clients, and the listening socket for the connectors that wait), so that nobody starves:
// each key ready when a round begins has one turn in that round, in the order the keys became
// ready; a key added during a round (one that had a turn and has more) waits for the next round,
// behind every key that was ready before it. Between rounds the reader looks for what has become
// ready since and adds it.
// Owned by the reading thread's loop (VelTarvoClientLoop). Plain values, no system calls.
// Thread-safety: none; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

class VelTarvoTurnQueue {
 public:
  // key joins the end of the queue, unless it waits there already.
  void Add(std::uint64_t key);
  // The next key of this round, taken out of the queue; false once the round is over.
  bool Next(std::uint64_t& key);
  // The keys that wait now make the next round.
  void BeginRound();
  bool Empty() const { return keys_.empty(); }

 private:
  std::deque<std::uint64_t> keys_;
  std::unordered_set<std::uint64_t> waiting_;  // the keys in keys_
  std::size_t leftInRound_ = 0;                // keys at the front of keys_ still to have a turn
};
