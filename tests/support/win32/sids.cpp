// Security identifiers for the Windows tests.
#include "support/win32/sids.h"

namespace test_support {

// Builds the SID in system memory and copies its bytes into a vector, so callers free nothing; an
// empty vector means the allocation failed.
std::vector<BYTE> AnotherUserSid() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID made = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 5, 21, 1, 2, 3, 1001, 0, 0, 0, &made)) return {};
  const auto* bytes = static_cast<const BYTE*>(made);
  std::vector<BYTE> sid(bytes, bytes + ::GetLengthSid(made));
  ::FreeSid(made);
  return sid;
}

}  // namespace test_support
