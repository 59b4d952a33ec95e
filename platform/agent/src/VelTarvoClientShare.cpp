// VelTarvoClientShare: the running requests of all clients and the loop's attention descriptor.
#include "src/VelTarvoClientShare.h"

VelTarvoClientShare::VelTarvoClientShare(int maxRunningInAll) : maxRunningInAll_(maxRunningInAll) {
  attention_.Open(openError_);
}

void VelTarvoClientShare::AskForAttention() {
  // One write until the loop takes it: the loop looks at everything once it is awake.
  if (asked_.exchange(true, std::memory_order_acq_rel) || !attention_.IsOpen()) return;
  attention_.Signal();
}

void VelTarvoClientShare::TakeAttention() {
  // Drained first, then the flag cleared: an ask that comes after the drain either finds the flag
  // still set and its change is seen through the exchange, or finds it clear and writes again.
  attention_.Take();
  asked_.exchange(false, std::memory_order_acq_rel);
}

void VelTarvoClientShare::RequestStarts() {
  running_.fetch_add(1, std::memory_order_acq_rel);
}

bool VelTarvoClientShare::RequestEnds() {
  return running_.fetch_sub(1, std::memory_order_acq_rel) >= maxRunningInAll_;
}
