// VelTarvoClientShare: the running requests of all clients and the loop's attention descriptor.
#include "posix/VelTarvoClientShare.h"

#include <sys/eventfd.h>

#include <cstdint>

#include "posix/VelTarvoSysCalls.h"

VelTarvoClientShare::VelTarvoClientShare(int maxRunningInAll)
    : maxRunningInAll_(maxRunningInAll),
      attentionFd_(QorSys().EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void VelTarvoClientShare::AskForAttention() {
  // One write until the loop takes it: the loop looks at everything once it is awake.
  if (asked_.exchange(true, std::memory_order_acq_rel) || !attentionFd_.IsValid()) return;
  const std::uint64_t one = 1;
  QorSys().Write(attentionFd_.Get(), &one, sizeof one);
}

void VelTarvoClientShare::TakeAttention() {
  // Drained first, then the flag cleared: an ask that comes after the drain either finds the flag
  // still set and its change is seen through the exchange, or finds it clear and writes again.
  std::uint64_t count = 0;
  if (attentionFd_.IsValid()) QorSys().Read(attentionFd_.Get(), &count, sizeof count);
  asked_.exchange(false, std::memory_order_acq_rel);
}

void VelTarvoClientShare::RequestStarts() {
  running_.fetch_add(1, std::memory_order_acq_rel);
}

bool VelTarvoClientShare::RequestEnds() {
  return running_.fetch_sub(1, std::memory_order_acq_rel) >= maxRunningInAll_;
}
