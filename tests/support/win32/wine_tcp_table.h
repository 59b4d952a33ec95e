// Under Wine the system's TCP table names no process for a listening or an accepted socket (such
// rows show process 0), so a client socket's check of the listener refuses every one. The agent
// tests that are not about that check stand in for the table there: a row whose process is not
// named is given this process's id, since every listener of these tests is this process's own.
// On Windows itself nothing is replaced. The check itself is tested against recorded tables
// (tests/agent/win32/socket_owner_test.cpp).
// Thread-safety: install on the test's thread, before the sockets are made.
#pragma once

#include "support/os.h"
#include "support/win32/scoped_win32_calls.h"
#include "support/win32/unnamed_tcp_rows.h"

namespace test_support {

class WineTcpTableStandIn {
 public:
  WineTcpTableStandIn() {
    if (!test_support::UnderWine()) return;
    calls_.table().GetExtendedTcpTable = &TableNamingThisProcess;
    calls_.Install();
  }

 private:
  static DWORD WINAPI TableNamingThisProcess(PVOID table, PDWORD size, BOOL order, ULONG family,
                                             TCP_TABLE_CLASS kind, ULONG reserved) {
    return TcpTableNamingUnnamedRows(table, size, order, family, kind, reserved,
                                     ::GetCurrentProcessId());
  }

  ScopedWin32Calls calls_;
};

}  // namespace test_support
