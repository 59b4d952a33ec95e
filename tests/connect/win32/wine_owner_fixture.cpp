// Under Wine the system's TCP table names no process for a listening or an accepted socket (every
// such row shows process 0), so the kit's real owner check refuses every listener. For the tests
// that are not about the check, the connect tests stand in for the table there: a row whose
// process is not named is given this process's id, since the stand-in listeners of these tests are
// this process's own. On Windows itself nothing is replaced. The check itself is tested against
// recorded tables (owner_checks_test.cpp).
#include <gtest/gtest.h>

#include "support/os.h"
#include "support/win32/unnamed_tcp_rows.h"
#include "win32/OwnerChecks.h"

namespace {

namespace detail = tarvo::connect::detail;

DWORD WINAPI TableNamingThisProcess(PVOID table, PDWORD size, BOOL order, ULONG family,
                                    TCP_TABLE_CLASS kind, ULONG reserved) {
  return test_support::TcpTableNamingUnnamedRows(table, size, order, family, kind, reserved,
                                                 ::GetCurrentProcessId());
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
