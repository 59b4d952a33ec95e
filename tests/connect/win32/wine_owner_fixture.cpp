// Under Wine the system's TCP table names no process for a listening or an accepted socket (every
// such row shows process 0), so the kit's real owner check refuses every listener. For the tests
// that are not about the check, the connect tests stand in for the table there: a row whose
// process is not named is given this process's id, since the stand-in listeners of these tests are
// this process's own. On Windows itself nothing is replaced. The check itself is tested against
// recorded tables (owner_checks_test.cpp).
#include <gtest/gtest.h>

#include "support/os.h"
#include "win32/OwnerChecks.h"

namespace {

namespace detail = tarvo::connect::detail;

template <class Table>
void NameThisProcess(Table* table) {
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwOwningPid == 0) table->table[i].dwOwningPid = ::GetCurrentProcessId();
  }
}

DWORD WINAPI TableNamingThisProcess(PVOID table, PDWORD size, BOOL order, ULONG family,
                                    TCP_TABLE_CLASS kind, ULONG reserved) {
  const DWORD result = ::GetExtendedTcpTable(table, size, order, family, kind, reserved);
  if (result != NO_ERROR || table == nullptr) return result;
  if (family == AF_INET) {
    NameThisProcess(static_cast<MIB_TCPTABLE_OWNER_PID*>(table));
  } else {
    NameThisProcess(static_cast<MIB_TCP6TABLE_OWNER_PID*>(table));
  }
  return result;
}

class WineOwnerStandIn : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!test_support::UnderWine()) return;
    calls_ = detail::SystemOwnerLookupCalls();
    calls_.getExtendedTcpTable = &TableNamingThisProcess;
    detail::ReplaceOwnerLookupForTests(&calls_);
  }
  void TearDown() override { detail::ReplaceOwnerLookupForTests(nullptr); }

 private:
  detail::OwnerLookupCalls calls_{};
};

::testing::Environment* const kStandIn = ::testing::AddGlobalTestEnvironment(new WineOwnerStandIn);

}  // namespace
