// Under Wine the system's TCP table names no process for a listening or an accepted socket (such
// rows show process 0). The tests' stand-ins for the table read the system's and give such rows
// the id of the process that owns the test's listeners.
// Thread-safety: stateless; any thread.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

namespace test_support {

// GetExtendedTcpTable's answer, with every row of process 0 given process owner.
inline DWORD TcpTableNamingUnnamedRows(PVOID table, PDWORD size, BOOL order, ULONG family,
                                       TCP_TABLE_CLASS kind, ULONG reserved, DWORD owner) {
  const DWORD result = ::GetExtendedTcpTable(table, size, order, family, kind, reserved);
  if (result != NO_ERROR || table == nullptr) return result;
  auto name = [owner](auto* rows) {
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      if (rows->table[i].dwOwningPid == 0) rows->table[i].dwOwningPid = owner;
    }
  };
  if (family == AF_INET) {
    name(static_cast<MIB_TCPTABLE_OWNER_PID*>(table));
  } else {
    name(static_cast<MIB_TCP6TABLE_OWNER_PID*>(table));
  }
  return result;
}

}  // namespace test_support
