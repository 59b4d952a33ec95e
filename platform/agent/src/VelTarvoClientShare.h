// VelTarvoClientShare: what the clients of one server connection share with its readiness loop
// (VelTarvoClientLoop): the count of their requests running in all, with its bound, and a
// wake-up signal by which a client asks the loop to look at the clients again (a request has ended
// and freed a place under a bound; a reply waits to go out). Made by the loop and held
// (std::shared_ptr) by the loop and by every client it accepts, so it lives as long as any of them.
// Thread-safety: any thread.
#pragma once

#include <atomic>

#include "src/VelTarvoSocketCalls.h"

class VelTarvoClientShare {
 public:
  explicit VelTarvoClientShare(int maxRunningInAll);
  VelTarvoClientShare(const VelTarvoClientShare&) = delete;
  VelTarvoClientShare& operator=(const VelTarvoClientShare&) = delete;

  // Whether the signal could be made (error: the system's code when not).
  bool IsValid() const { return attention_.IsOpen(); }
  int OpenError() const { return openError_; }
  // Readable once the loop has been asked to look again, until it takes the request.
  int AttentionFd() const { return attention_.WaitOn(); }
  void AskForAttention();
  // The loop takes the request, before it looks at the clients.
  void TakeAttention();

  void RequestStarts();
  // A request has ended; true when all requests were at the bound (a place has come free).
  bool RequestEnds();
  // Whether as many requests run as may run in all.
  bool Full() const { return running_.load(std::memory_order_acquire) >= maxRunningInAll_; }

 private:
  const int maxRunningInAll_;
  std::atomic<int> running_{0};
  std::atomic<bool> asked_{false};  // a request for attention is in the signal
  VelTarvoWakeSignal attention_;
  int openError_ = 0;
};
