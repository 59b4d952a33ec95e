// The Windows table: every entry of the real table is filled, so a call added to the table but
// not to its filling fails here rather than as a null call in the field.
#include <gtest/gtest.h>

#include <cstring>

#include "win32/QorWin32Calls.h"

namespace {

TEST(Win32CallsTest, TheRealTableHasNoEmptyEntry) {
  const QorWin32Calls& real = QorRealWin32Calls();
  static_assert(sizeof real % sizeof(void*) == 0, "a table of function pointers");
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&real);
  for (std::size_t at = 0; at < sizeof real; at += sizeof(void*)) {
    void* entry = nullptr;
    std::memcpy(&entry, bytes + at, sizeof entry);
    EXPECT_NE(entry, nullptr) << "entry " << at / sizeof(void*);
  }
  EXPECT_EQ(&QorWin32(), &real);
}

}  // namespace
