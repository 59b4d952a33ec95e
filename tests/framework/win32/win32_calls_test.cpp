// The real Windows table: filled in full, so no call of the system meets a null entry.
#include <gtest/gtest.h>

#include "support/table_entries.h"
#include "win32/QorWin32Calls.h"

namespace {

TEST(Win32CallsTest, TheRealTableHasEveryEntry) {
  EXPECT_EQ(test_support::FirstMissingEntry(QorRealWin32Calls()), -1)
      << "an entry declared in QorWin32Calls.h is not assigned in QorWin32Calls.cpp (the number "
         "is its place among the members)";
  EXPECT_EQ(&QorWin32(), &QorRealWin32Calls());
}

}  // namespace
