// VelTarvoTurnQueue: rounds of turns over the keys that are ready.
#include "src/VelTarvoTurnQueue.h"

void VelTarvoTurnQueue::Add(std::uint64_t key) {
  if (waiting_.insert(key).second) keys_.push_back(key);
}

bool VelTarvoTurnQueue::Next(std::uint64_t& key) {
  if (leftInRound_ == 0 || keys_.empty()) return false;
  key = keys_.front();
  keys_.pop_front();
  waiting_.erase(key);
  --leftInRound_;
  return true;
}

void VelTarvoTurnQueue::BeginRound() {
  leftInRound_ = keys_.size();
}
