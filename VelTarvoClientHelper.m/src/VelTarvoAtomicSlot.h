// Short claims on an atomic pointer slot that two threads share without a lock: the controller's
// current request processor and the entries of its table of secondary controllers, used by the
// listener thread and by the host's thread.
//
// A thread that needs the object for a moment (to ask IsRunning) or takes it out of the slot first
// claims the slot, which parks a busy mark in it; other claimers wait (yielding) until the claim is
// released with a value. So an object is never freed while another thread looks at it: only the
// thread that took it out of the slot under a claim may free (or retire) it.
//
// States of a slot:
//
//   state    | the slot holds | the object may be used by
//   ---------+----------------+----------------------------------------------
//   Empty    | null           | nobody
//   Holding  | an object      | nobody (it is only stored)
//   Claimed  | the busy mark  | the claimer alone, until it releases the slot
//
// Transitions:
//
//   from             | call                    | to                   | the caller gets
//   -----------------+-------------------------+----------------------+--------------------------
//   Empty, Holding   | ClaimSlot               | Claimed              | the value (may be null)
//   Claimed          | ClaimSlot (another one) | waits until released | then as above
//   Claimed          | ReleaseSlot(value)      | Empty or Holding     | -
//   Empty (reserved) | ReleaseSlot(object)     | Holding              | - (publishes a new object)
//   any              | SwapSlot(value)         | Empty or Holding     | the old value, its own
//   any              | SlotIsEmpty             | unchanged            | true only when Empty
//
// SwapSlot is a claim and a release in one. ReleaseSlot without a claim is only for the one thread
// that reserved an empty slot for itself (the listener's next table entry), so that nobody else
// stores into it. Other threads leave such a slot alone while SlotIsEmpty says so, and claim it
// only once it holds something or once the reserving thread has ended (the controller's
// destructor): a claim taken on it while it is empty would be released empty over the new object.
// Thread-safety: any thread. A claim is held only around non-blocking calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace veltarvo {

// The busy mark: never a valid object address, never dereferenced.
template <class T>
T* SlotBusyMark() {
  return reinterpret_cast<T*>(std::uintptr_t{1});
}

// Waits for any other claim to end, then holds the slot; returns its value (may be null).
template <class T>
T* ClaimSlot(std::atomic<T*>& slot) {
  T* const busy = SlotBusyMark<T>();
  for (;;) {
    T* value = slot.exchange(busy, std::memory_order_acq_rel);
    if (value != busy) return value;
    std::this_thread::yield();
  }
}

// Ends a claim, leaving value in the slot.
template <class T>
void ReleaseSlot(std::atomic<T*>& slot, T* value) {
  slot.store(value, std::memory_order_release);
}

// Replaces the slot's value; the caller owns the old one alone.
template <class T>
T* SwapSlot(std::atomic<T*>& slot, T* value) {
  T* old = ClaimSlot(slot);
  ReleaseSlot(slot, value);
  return old;
}

// Whether the slot is certainly empty (a busy slot is not).
template <class T>
bool SlotIsEmpty(const std::atomic<T*>& slot) {
  return slot.load(std::memory_order_acquire) == nullptr;
}

}  // namespace veltarvo
