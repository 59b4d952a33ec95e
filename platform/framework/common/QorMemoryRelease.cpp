// Memory of large documents given back to the system. Portable code; the call itself is qor_os's.
#include "common/QorMemoryRelease.h"

#include <atomic>

#include "common/QorOs.h"

namespace qor_memory {
namespace {

std::atomic<bool>& Noted() {
  static std::atomic<bool> noted{false};
  return noted;
}

}  // namespace

void NoteLargeRelease() {
  Noted().store(true, std::memory_order_relaxed);
}

void ReturnNotedMemory() {
  if (!Noted().load(std::memory_order_relaxed)) return;  // the common case: one load
  if (Noted().exchange(false, std::memory_order_relaxed)) qor_os::ReturnFreeMemory();
}

}  // namespace qor_memory
