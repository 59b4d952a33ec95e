// The system's TCP table with owning processes, and a process's user, through the calls given.
#include "win32/TcpOwners.h"

#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "win32/Text.h"

namespace tarvo::connect::detail {
namespace {

constexpr int kMostTableReads = 5;  // the table may grow between asking its size and reading it

// The whole table of family and kind into table (DWORDs, aligned as the rows want them).
bool ReadTable(const OwnerLookupCalls& calls, ULONG family, TCP_TABLE_CLASS kind,
               std::vector<DWORD>& table, std::string& why) {
  DWORD size = 0;
  DWORD result = calls.getExtendedTcpTable(nullptr, &size, FALSE, family, kind, 0);
  for (int read = 0; read < kMostTableReads && result == ERROR_INSUFFICIENT_BUFFER; ++read) {
    table.assign(size / sizeof(DWORD) + 1, 0);
    size = static_cast<DWORD>(table.size() * sizeof(DWORD));
    result = calls.getExtendedTcpTable(table.data(), &size, FALSE, family, kind, 0);
  }
  if (result == NO_ERROR && table.empty()) table.assign(1, 0);  // an empty table: no rows
  if (result != NO_ERROR) {
    why = "the system's TCP table cannot be read: " + SystemErrorText(result);
    return false;
  }
  return true;
}

// The rows of a table read by ReadTable, as many as both its count and its bytes hold.
template <class Table, class Row>
void AppendRows(const std::vector<DWORD>& bytes, std::vector<TcpRow>& rows) {
  const auto* table = reinterpret_cast<const Table*>(bytes.data());
  const std::size_t room = (bytes.size() * sizeof(DWORD) - offsetof(Table, table)) / sizeof(Row);
  const std::size_t count = std::min<std::size_t>(table->dwNumEntries, room);
  for (std::size_t i = 0; i < count; ++i) rows.push_back(RowOf(table->table[i]));
}

// The system's TCP states as the rules number them; every other state matches no rule.
int StateOf(DWORD state) {
  if (state == MIB_TCP_STATE_ESTAB) return kTcpEstablished;
  if (state == MIB_TCP_STATE_LISTEN) return kTcpListen;
  return 100 + static_cast<int>(state);
}

void SetOwner(TcpRow& row, DWORD pid) {
  row.uid = pid;
  row.inode = pid;  // 0: the system names no process, and no rule trusts the row
}

// The SID in a token's user information.
bool TokenUserSid(const OwnerLookupCalls& calls, HANDLE token, Sid& user, std::string& why) {
  DWORD needed = 0;
  calls.getTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<DWORD> buffer(needed / sizeof(DWORD) + 1);
  if (needed == 0 ||
      !calls.getTokenInformation(token, TokenUser, buffer.data(),
                                 static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &needed)) {
    why = "its token tells no user: " + SystemErrorText(::GetLastError());
    return false;
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (sid == nullptr || !::IsValidSid(sid)) {
    why = "its token tells no valid user";
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(sid);
  user.assign(bytes, bytes + ::GetLengthSid(sid));
  return true;
}

}  // namespace

const OwnerLookupCalls& SystemOwnerLookupCalls() {
  static const OwnerLookupCalls calls = [] {
    OwnerLookupCalls system{};
    system.getExtendedTcpTable = ::GetExtendedTcpTable;
    system.openProcess = ::OpenProcess;
    system.getCurrentProcess = ::GetCurrentProcess;
    system.openProcessToken = ::OpenProcessToken;
    system.getTokenInformation = ::GetTokenInformation;
    system.closeHandle = ::CloseHandle;
    return system;
  }();
  return calls;
}

TcpRow RowOf(const MIB_TCPROW_OWNER_PID& row) {
  TcpRow made;
  std::uint8_t bytes[4];
  std::memcpy(bytes, &row.dwLocalAddr, 4);  // network byte order, as in an in_addr
  made.local = Endpoint::Ipv4(bytes, ntohs(static_cast<u_short>(row.dwLocalPort)));
  std::memcpy(bytes, &row.dwRemoteAddr, 4);
  made.remote = Endpoint::Ipv4(bytes, ntohs(static_cast<u_short>(row.dwRemotePort)));
  made.state = StateOf(row.dwState);
  SetOwner(made, row.dwOwningPid);
  return made;
}

TcpRow RowOf(const MIB_TCP6ROW_OWNER_PID& row) {
  TcpRow made;
  std::memcpy(made.local.address.data(), row.ucLocalAddr, 16);
  made.local.port = ntohs(static_cast<u_short>(row.dwLocalPort));
  std::memcpy(made.remote.address.data(), row.ucRemoteAddr, 16);
  made.remote.port = ntohs(static_cast<u_short>(row.dwRemotePort));
  made.state = StateOf(row.dwState);
  SetOwner(made, row.dwOwningPid);
  return made;
}

bool ReadOwnedTcpRows(const OwnerLookupCalls& calls, TcpRows which, std::vector<TcpRow>& rows,
                      std::string& why) {
  const TCP_TABLE_CLASS kind = which == TcpRows::kConnections ? TCP_TABLE_OWNER_PID_CONNECTIONS
                                                              : TCP_TABLE_OWNER_PID_LISTENER;
  std::vector<DWORD> table;
  if (!ReadTable(calls, AF_INET, kind, table, why)) return false;
  AppendRows<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(table, rows);
  if (!ReadTable(calls, AF_INET6, kind, table, why)) return false;
  AppendRows<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(table, rows);
  return true;
}

bool UserOfProcess(const OwnerLookupCalls& calls, std::uint32_t pid,
                   const std::function<bool()>& stillOwner, Sid& user, std::string& why) {
  if (pid == 0) {
    why = "the system's TCP table names no process for it";
    return false;
  }
  HANDLE process = calls.openProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    why = "its process " + std::to_string(pid) +
          " cannot be opened: " + SystemErrorText(::GetLastError());
    return false;
  }
  HANDLE token = nullptr;
  bool told = false;
  if (!calls.openProcessToken(process, TOKEN_QUERY, &token)) {
    why = "the token of its process " + std::to_string(pid) +
          " cannot be read: " + SystemErrorText(::GetLastError());
  } else {
    told = TokenUserSid(calls, token, user, why);
    calls.closeHandle(token);
  }
  // Asked while the process is held open: its id names no other process until it is let go.
  if (told && !stillOwner()) {
    why = "its socket passed to another process while it was looked up";
    told = false;
  }
  calls.closeHandle(process);
  return told;
}

bool UserOfThisProcess(const OwnerLookupCalls& calls, Sid& user, std::string& why) {
  HANDLE token = nullptr;
  if (!calls.openProcessToken(calls.getCurrentProcess(), TOKEN_QUERY, &token)) {
    why = "this process's token cannot be read: " + SystemErrorText(::GetLastError());
    return false;
  }
  const bool told = TokenUserSid(calls, token, user, why);
  calls.closeHandle(token);
  return told;
}

std::string SidText(const Sid& sid) {
  LPWSTR text = nullptr;
  if (sid.empty() || !::IsValidSid(const_cast<unsigned char*>(sid.data())) ||
      !::ConvertSidToStringSidW(const_cast<unsigned char*>(sid.data()), &text)) {
    return "an unreadable SID";
  }
  std::string made = ToUtf8(text);
  ::LocalFree(text);
  return made;
}

}  // namespace tarvo::connect::detail
