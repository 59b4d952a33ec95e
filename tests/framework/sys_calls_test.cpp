// The real system-call table: filled in full, so no call of the system meets a null entry.
#include <gtest/gtest.h>

#include "posix/QorSysCalls.h"
#include "support/table_entries.h"

namespace {

TEST(SysCallsTest, TheRealTableHasEveryEntry) {
  EXPECT_EQ(test_support::FirstMissingEntry(QorRealSysCalls()), -1)
      << "an entry declared in QorSysCalls.h is not assigned in QorSysCalls.cpp (the number is its "
         "place among the members)";
}

}  // namespace
