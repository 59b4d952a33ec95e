// The system's TCP table with the process that owns each socket (GetExtendedTcpTable, IPv4 and
// IPv6), and the user of a process (its token's TokenUser): what owner checks read on Windows.
// Rows become TcpRow, so that the rules of TcpTable.h (the exact four-tuple, the listeners that
// cover an address, agreeing owners) hold here too: a row's owning process stands in its uid, and
// a row whose process the system does not name (process 0) has inode 0, which no rule trusts.
// Each query makes its calls through the table it is given: the system's, or a test's that plays
// back recorded tables. Shared with the agent components. Windows leaf.
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which they need.
#include <iphlpapi.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TcpTable.h"

namespace tarvo::connect::detail {

// The system calls of the queries below.
struct OwnerLookupCalls {
  decltype(&::GetExtendedTcpTable) getExtendedTcpTable;
  decltype(&::OpenProcess) openProcess;
  decltype(&::GetCurrentProcess) getCurrentProcess;
  decltype(&::OpenProcessToken) openProcessToken;
  decltype(&::GetTokenInformation) getTokenInformation;
  decltype(&::CloseHandle) closeHandle;
};
// The table that calls the system.
const OwnerLookupCalls& SystemOwnerLookupCalls();

// Which rows of the table: the connections (every state but LISTEN), or the listeners.
enum class TcpRows { kConnections, kListeners };

// Every row of that kind in the IPv4 and the IPv6 table. False, with the reason in why, when
// either table cannot be read.
bool ReadOwnedTcpRows(const OwnerLookupCalls& calls, TcpRows which, std::vector<TcpRow>& rows,
                      std::string& why);

// One row as the IPv4 or IPv6 table holds it, in the rules' terms.
TcpRow RowOf(const MIB_TCPROW_OWNER_PID& row);
TcpRow RowOf(const MIB_TCP6ROW_OWNER_PID& row);

// A SID as its bytes.
using Sid = std::vector<unsigned char>;
// The user of process pid. stillOwner is asked while the process is held open, so that its id
// cannot pass to another process meanwhile: it says whether the socket looked up still belongs
// to pid. False, with the reason in why, when the user cannot be told (process 0, which the
// system gives a socket whose process it does not name; a process that is gone or that this
// user may not open; a token that cannot be read) or stillOwner says no.
bool UserOfProcess(const OwnerLookupCalls& calls, std::uint32_t pid,
                   const std::function<bool()>& stillOwner, Sid& user, std::string& why);
// The user of this process.
bool UserOfThisProcess(const OwnerLookupCalls& calls, Sid& user, std::string& why);
// A SID in its text form ("S-1-5-21-..."), or "an unreadable SID".
std::string SidText(const Sid& sid);

}  // namespace tarvo::connect::detail
