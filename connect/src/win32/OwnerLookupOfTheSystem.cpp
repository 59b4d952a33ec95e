// The lookup in use in the shipped kit: the system's, never replaced.
#include "win32/OwnerChecks.h"

namespace tarvo::connect::detail {

const OwnerLookupCalls& OwnerLookupInUse() {
  return SystemOwnerLookupCalls();
}

}  // namespace tarvo::connect::detail
