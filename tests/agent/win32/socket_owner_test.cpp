// The owner checks on Windows against recorded TCP tables: the row of the connection's exact
// four-tuple names a process, whose token's user must be ours. Played through the framework's
// Windows table over a real loopback connection: this process, another user's process, a process
// that cannot be opened, process 0 (what Wine shows for sockets it does not name), a table that
// cannot be read, rows that disagree.
#include <gtest/gtest.h>

// The framework's Windows table first: it fixes HRESULT before the socket headers come.
#include "support/win32/scoped_win32_calls.h"

#include <cstddef>
#include <string>
#include <vector>

#include "src/VelTarvoSocketOwner.h"
#include "support/loopback.h"
#include "support/win32/sids.h"

namespace {

// Process ids the recorded tables name beside this process's own.
constexpr DWORD kOtherUsersProcess = 0x7001;
constexpr DWORD kUnopenableProcess = 0x7002;
// What the played calls hand out for the other user's process and its token.
HANDLE const kOtherProcessHandle = reinterpret_cast<HANDLE>(0x7101);
HANDLE const kOtherTokenHandle = reinterpret_cast<HANDLE>(0x7102);

struct Recorded {
  std::vector<MIB_TCPROW_OWNER_PID> connections;
  std::vector<MIB_TCPROW_OWNER_PID> listeners;
  bool readable = true;
};
Recorded* gRecorded = nullptr;

DWORD WINAPI PlayedTable(PVOID table, PDWORD size, BOOL, ULONG family, TCP_TABLE_CLASS kind,
                         ULONG) {
  if (!gRecorded->readable) return ERROR_NOT_SUPPORTED;
  std::vector<MIB_TCPROW_OWNER_PID> none;
  const std::vector<MIB_TCPROW_OWNER_PID>& rows =
      family != AF_INET
          ? none
          : (kind == TCP_TABLE_OWNER_PID_LISTENER ? gRecorded->listeners : gRecorded->connections);
  const DWORD needed = static_cast<DWORD>(offsetof(MIB_TCPTABLE_OWNER_PID, table) +
                                          (rows.size() + 1) * sizeof(MIB_TCPROW_OWNER_PID));
  if (table == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  auto* out = static_cast<MIB_TCPTABLE_OWNER_PID*>(table);
  out->dwNumEntries = static_cast<DWORD>(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out->table[i] = rows[i];
  return NO_ERROR;
}

HANDLE WINAPI PlayedOpenProcess(DWORD access, BOOL inherit, DWORD pid) {
  if (pid == kOtherUsersProcess) return kOtherProcessHandle;
  if (pid == kUnopenableProcess) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return ::OpenProcess(access, inherit, pid);
}

BOOL WINAPI PlayedOpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (process == kOtherProcessHandle) {
    *token = kOtherTokenHandle;
    return TRUE;
  }
  return ::OpenProcessToken(process, access, token);
}

// The other user: a SID no process of this test has.
BOOL WINAPI PlayedTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID out,
                                   DWORD size, PDWORD needed) {
  if (token != kOtherTokenHandle) return ::GetTokenInformation(token, kind, out, size, needed);
  std::vector<BYTE> sid = test_support::AnotherUserSid();
  const DWORD sidSize = static_cast<DWORD>(sid.size());
  *needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sidSize);
  if (out == nullptr || size < *needed) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* user = static_cast<TOKEN_USER*>(out);
  BYTE* copy = static_cast<BYTE*>(out) + sizeof(TOKEN_USER);
  ::CopySid(sidSize, copy, sid.data());
  user->User.Sid = copy;
  user->User.Attributes = 0;
  return TRUE;
}

BOOL WINAPI PlayedCloseHandle(HANDLE handle) {
  if (handle == kOtherProcessHandle || handle == kOtherTokenHandle) return TRUE;
  return ::CloseHandle(handle);
}

sockaddr_in EndOf(int fd, bool peer) {
  sockaddr_in address{};
  int length = sizeof address;
  const SOCKET socket = static_cast<SOCKET>(fd);
  if (peer) {
    ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length);
  } else {
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  }
  return address;
}

MIB_TCPROW_OWNER_PID Row(const sockaddr_in& local, const sockaddr_in& remote, DWORD state,
                         DWORD pid) {
  MIB_TCPROW_OWNER_PID row{};
  row.dwState = state;
  row.dwLocalAddr = local.sin_addr.s_addr;
  row.dwLocalPort = local.sin_port;
  row.dwRemoteAddr = remote.sin_addr.s_addr;
  row.dwRemotePort = remote.sin_port;
  row.dwOwningPid = pid;
  return row;
}

// A real loopback connection (its four-tuple is what the recorded rows name) and the played
// calls.
class Win32SocketOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int port = 0;
    listener_ = test_support::ListenOnLoopback(0, 4, &port);
    ASSERT_GE(listener_, 0);
    client_ = static_cast<int>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = test_support::LoopbackAddress(port);
    ASSERT_EQ(::connect(static_cast<SOCKET>(client_), reinterpret_cast<const sockaddr*>(&address),
                        sizeof address),
              0);
    accepted_ = test_support::AcceptClient(listener_);
    ASSERT_GE(accepted_, 0);
    gRecorded = &recorded_;
    QorWin32Calls& table = calls_.table();
    table.GetExtendedTcpTable = &PlayedTable;
    table.OpenProcess = &PlayedOpenProcess;
    table.OpenProcessToken = &PlayedOpenProcessToken;
    table.GetTokenInformation = &PlayedTokenInformation;
    table.CloseHandle = &PlayedCloseHandle;
    calls_.Install();
  }
  void TearDown() override {
    calls_.Restore();
    gRecorded = nullptr;
    for (int fd : {client_, accepted_, listener_}) {
      if (fd >= 0) test_support::CloseSocket(fd);
    }
  }

  // The client's own row (its end, then the server's), as the server's check looks it up.
  MIB_TCPROW_OWNER_PID ClientRow(DWORD pid) const {
    return Row(EndOf(client_, false), EndOf(client_, true), MIB_TCP_STATE_ESTAB, pid);
  }
  // The accepted socket's row and the listener's, as the client's check looks them up.
  MIB_TCPROW_OWNER_PID AcceptedRow(DWORD pid) const {
    return Row(EndOf(accepted_, false), EndOf(accepted_, true), MIB_TCP_STATE_ESTAB, pid);
  }
  MIB_TCPROW_OWNER_PID ListenerRow(DWORD pid) const {
    return Row(EndOf(listener_, false), sockaddr_in{}, MIB_TCP_STATE_LISTEN, pid);
  }

  int listener_ = -1;
  int client_ = -1;
  int accepted_ = -1;
  Recorded recorded_;
  test_support::ScopedWin32Calls calls_;
};

TEST_F(Win32SocketOwnerTest, APeerIsServedOnlyWhenItsProcessIsProvedOurs) {
  const DWORD self = ::GetCurrentProcessId();
  struct Case {
    const char* name;
    std::vector<DWORD> pids;  // one row of the four-tuple per entry
    bool readable;
    bool served;
  };
  const Case cases[] = {
      {"this process", {self}, true, true},
      {"another user's process", {kOtherUsersProcess}, true, false},
      {"a process that cannot be opened", {kUnopenableProcess}, true, false},
      {"process 0, which the system names for a socket it does not know", {0}, true, false},
      {"no row at all", {}, true, false},
      {"rows that disagree", {self, kOtherUsersProcess}, true, false},
      {"a table that cannot be read", {self}, false, false},
  };
  for (const Case& c : cases) {
    recorded_ = Recorded();
    recorded_.readable = c.readable;
    for (DWORD pid : c.pids) recorded_.connections.push_back(ClientRow(pid));
    EXPECT_EQ(VelTarvoPeerIsOwnUser(accepted_), c.served) << c.name;
  }
}

TEST_F(Win32SocketOwnerTest, AListenerIsOursByItsAcceptedSocketOrElseByItsListeningOne) {
  const DWORD self = ::GetCurrentProcessId();
  struct Case {
    const char* name;
    std::vector<DWORD> accepted;  // rows of the accepted socket
    DWORD listener;
    bool ours;
  };
  const Case cases[] = {
      {"accepted by this process", {self}, 0, true},
      {"accepted by another user's process", {kOtherUsersProcess}, self, false},
      {"accepted socket not named, listener ours", {0}, self, true},
      {"not accepted yet, listener ours", {}, self, true},
      {"accepted socket not named, listener another user's", {0}, kOtherUsersProcess, false},
      {"nothing named anywhere (Wine)", {0}, 0, false},
      {"accepted by a process that cannot be opened", {kUnopenableProcess}, self, false},
  };
  for (const Case& c : cases) {
    recorded_ = Recorded();
    for (DWORD pid : c.accepted) recorded_.connections.push_back(AcceptedRow(pid));
    recorded_.listeners.push_back(ListenerRow(c.listener));
    EXPECT_EQ(VelTarvoListenerIsOwnUser(client_), c.ours) << c.name;
  }
}

}  // namespace
