// Random bytes on Windows come from the system's preferred generator (BCryptGenRandom): a UUID is
// those bytes with its version and variant set.
#include "win32/QorWindows.h"

#include <gtest/gtest.h>

#include <cstring>

#include "QorUuid.h"
#include "support/win32/scoped_win32_calls.h"

namespace {

int gDraws = 0;
ULONG gFlags = 0;

NTSTATUS WINAPI PatternedRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size,
                                ULONG flags) {
  EXPECT_EQ(algorithm, nullptr);
  gFlags = flags;
  ++gDraws;
  std::memset(buffer, 0xAB, size);
  return 0;
}

TEST(Win32RandomTest, UuidsAreTheSystemsRandomBytes) {
  test_support::ScopedWin32Calls sys;
  sys.table().BCryptGenRandom = &PatternedRandom;
  sys.Install();
  QorUuid uuid;
  sys.Restore();
  char text[37];
  uuid.UUID_to_chaine(text, sizeof text);
  EXPECT_STREQ(text, "abababab-abab-4bab-abab-abababababab");
  EXPECT_GE(gDraws, 1);
  EXPECT_EQ(gFlags, static_cast<ULONG>(BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace
