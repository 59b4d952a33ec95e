// The lookup in use in the variant of the kit that the project's tests link: replaceable.
#include <atomic>

#include "win32/OwnerChecks.h"

namespace tarvo::connect::detail {
namespace {

std::atomic<const OwnerLookupCalls*> gReplacement{nullptr};

}  // namespace

const OwnerLookupCalls& OwnerLookupInUse() {
  const OwnerLookupCalls* replacement = gReplacement.load(std::memory_order_acquire);
  return replacement != nullptr ? *replacement : SystemOwnerLookupCalls();
}

void ReplaceOwnerLookupForTests(const OwnerLookupCalls* calls) {
  gReplacement.store(calls, std::memory_order_release);
}

}  // namespace tarvo::connect::detail
