// The kit's owner checks on Windows, played against recorded TCP tables and processes: the
// agent's accepted socket by the exact four-tuple, the listener when the accepted socket's process
// is not named, the owning process's user compared with ours, and every answer that is not
// certain refused (a process that cannot be opened, process 0, rows that disagree, a table that
// cannot be read, a socket that passed to another process while it was looked up).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/win32/sids.h"
#include "tarvo/connect/Errors.h"
#include "win32/OwnerChecks.h"

namespace {

namespace kit = tarvo::connect;
namespace detail = tarvo::connect::detail;

constexpr std::uint16_t kAgentPort = 3000;
constexpr std::uint16_t kOurPort = 50000;
constexpr DWORD kAgent = 100;      // a process of this user
constexpr DWORD kStranger = 200;   // another user's
// Left out of every users map below, which is what makes RecordedOpenProcess refuse it.
constexpr DWORD kGuarded = 300;    // a process this user may not open
constexpr DWORD kOurselves = 400;  // the connecting process

// The SID of the user this test runs as, from its real token.
std::vector<BYTE> Me() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // 64 DWORDs are the 256 bytes passed as the length below; change both together. A TOKEN_USER
  // with the longest possible SID fits well within that.
  std::vector<DWORD> buffer(64);
  DWORD size = 0;
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(), 256, &size));
  ::CloseHandle(token);
  // Sid points into the buffer, so the bytes are copied out before the buffer goes away.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

// Builds a row in the form the system uses: addresses and ports in network byte order. Port 3000
// is 0x0BB8, so on a little-endian machine dwLocalPort holds 0xB80B, or 47115; code that compares
// it without ntohs finds no match.
MIB_TCPROW_OWNER_PID Row4(const char* local, std::uint16_t localPort, const char* remote,
                          std::uint16_t remotePort, DWORD state, DWORD pid) {
  MIB_TCPROW_OWNER_PID row{};
  row.dwState = state;
  ::inet_pton(AF_INET, local, &row.dwLocalAddr);
  row.dwLocalPort = htons(localPort);
  ::inet_pton(AF_INET, remote, &row.dwRemoteAddr);
  row.dwRemotePort = htons(remotePort);
  row.dwOwningPid = pid;
  return row;
}

// The agent's end of the connection: its port is the local one and ours the remote one.
MIB_TCPROW_OWNER_PID Accepted(DWORD pid) {
  return Row4("127.0.0.1", kAgentPort, "127.0.0.1", kOurPort, MIB_TCP_STATE_ESTAB, pid);
}
// The same connection seen from our end, with the ports swapped. Both rows stand in one table, so
// a lookup that ignores the direction would find the wrong process.
MIB_TCPROW_OWNER_PID Ours() {
  return Row4("127.0.0.1", kOurPort, "127.0.0.1", kAgentPort, MIB_TCP_STATE_ESTAB, kOurselves);
}
MIB_TCPROW_OWNER_PID Listener(DWORD pid, const char* address = "127.0.0.1") {
  return Row4(address, kAgentPort, "0.0.0.0", 0, MIB_TCP_STATE_LISTEN, pid);
}

// What the system would answer: the two tables, and the users of the processes that can be
// opened. Played back by the calls below.
struct Recorded {
  std::vector<MIB_TCPROW_OWNER_PID> rows4;
  std::vector<MIB_TCP6ROW_OWNER_PID> rows6;
  std::map<DWORD, std::vector<BYTE>> users;  // a process missing here cannot be opened
  // Anything but NO_ERROR is returned by every table read, including the one that only asks for
  // the size.
  DWORD tableError = NO_ERROR;
  // From the read with this number on (counting from 1), the accepted socket's row names
  // movedTo instead: its socket passed to another process meanwhile.
  int moveAtRead = 0;
  DWORD movedTo = 0;
  // Counts reads of the IPv4 connection table that bring a buffer; a size query with a null table
  // does not count.
  int reads = 0;
  // Raised by each opened process or token and lowered by each close, so it has to be back at 0
  // after a lookup.
  int openHandles = 0;
};
// The system calls played here have no parameter for a context, so they find their recording
// through this pointer. It must be set before a lookup starts, and it points to a local of the
// running test.
Recorded* gRecorded = nullptr;

// Lies below 0x10000, where the handles made by ProcessHandle start, so it cannot be mistaken for
// one of them.
const HANDLE kThisProcess = reinterpret_cast<HANDLE>(0x7000);
// Handles are plain numbers that carry the process id: process 100 gets 0x10064 and its token
// 0x110064. RecordedTokenUser takes both offsets off again to learn whose token it was given.
HANDLE ProcessHandle(DWORD pid) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x10000 + pid));
}
HANDLE TokenOf(HANDLE process) {
  return reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(process) + 0x100000);
}

// Answers like GetExtendedTcpTable: with no buffer, or one that is too small, it stores the size
// needed and returns ERROR_INSUFFICIENT_BUFFER, so that the caller can allocate and ask again.
template <class Row, class Table>
DWORD Fill(const std::vector<Row>& all, bool listeners, PVOID table, PDWORD size) {
  std::vector<Row> rows;
  for (const Row& row : all) {
    // Keeps the listening rows when listeners is true and all the others when it is false.
    if ((row.dwState == MIB_TCP_STATE_LISTEN) == listeners) rows.push_back(row);
  }
  // Counted from the offset of the rows, because the table type already declares one row and its
  // sizeof would be too large for an empty table. Two IPv4 rows of 24 bytes behind the 4-byte
  // count need 52 bytes.
  const DWORD needed = static_cast<DWORD>(offsetof(Table, table) + rows.size() * sizeof(Row));
  if (table == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  auto* out = static_cast<Table*>(table);
  out->dwNumEntries = static_cast<DWORD>(rows.size());
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes.
  if (!rows.empty()) std::memcpy(out->table, rows.data(), rows.size() * sizeof(Row));
  return NO_ERROR;
}

DWORD WINAPI RecordedTable(PVOID table, PDWORD size, BOOL, ULONG family, TCP_TABLE_CLASS kind,
                           ULONG) {
  if (gRecorded->tableError != NO_ERROR) return gRecorded->tableError;
  EXPECT_TRUE(kind == TCP_TABLE_OWNER_PID_CONNECTIONS || kind == TCP_TABLE_OWNER_PID_LISTENER);
  const bool listeners = kind == TCP_TABLE_OWNER_PID_LISTENER;
  if (table != nullptr && family == AF_INET && !listeners) {
    ++gRecorded->reads;
    // With moveAtRead 2, the first read still names the old process and the second one, like any
    // later read, names movedTo. The rows are changed before Fill copies them, so the read that
    // triggers the move already shows it.
    if (gRecorded->moveAtRead != 0 && gRecorded->reads >= gRecorded->moveAtRead) {
      for (MIB_TCPROW_OWNER_PID& row : gRecorded->rows4) {
        // Picks the agent's end only: our own row is established as well, but its local port is
        // 50000. The port sits in the low 16 bits of a DWORD, hence the cast before ntohs.
        if (row.dwState == MIB_TCP_STATE_ESTAB &&
            ntohs(static_cast<u_short>(row.dwLocalPort)) == kAgentPort) {
          row.dwOwningPid = gRecorded->movedTo;
        }
      }
    }
  }
  if (family == AF_INET) {
    return Fill<MIB_TCPROW_OWNER_PID, MIB_TCPTABLE_OWNER_PID>(gRecorded->rows4, listeners, table,
                                                              size);
  }
  // Any family other than AF_INET is answered from the IPv6 rows.
  return Fill<MIB_TCP6ROW_OWNER_PID, MIB_TCP6TABLE_OWNER_PID>(gRecorded->rows6, listeners, table,
                                                              size);
}

HANDLE WINAPI RecordedOpenProcess(DWORD access, BOOL inherit, DWORD pid) {
  // Holds the lookup to the smallest right that serves, and to handles that child processes do not
  // inherit.
  EXPECT_EQ(access, static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION));
  EXPECT_FALSE(inherit);
  if (gRecorded->users.count(pid) == 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  ++gRecorded->openHandles;
  return ProcessHandle(pid);
}

// Not counted in openHandles: the real GetCurrentProcess returns a pseudo handle that needs no
// closing.
HANDLE WINAPI RecordedThisProcess() {
  return kThisProcess;
}

BOOL WINAPI RecordedOpenToken(HANDLE process, DWORD, PHANDLE token) {
  ++gRecorded->openHandles;
  *token = TokenOf(process);
  return TRUE;
}

BOOL WINAPI RecordedTokenUser(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer,
                              DWORD length, PDWORD needed) {
  EXPECT_EQ(kind, TokenUser);
  std::vector<BYTE> sid;
  // Our own token yields the real user of the test run, so a recorded process counts as ours
  // exactly when its entry in users is Me().
  if (token == TokenOf(kThisProcess)) {
    sid = Me();
  } else {
    const DWORD pid =
        static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(token) - 0x100000 - 0x10000);
    sid = gRecorded->users.at(pid);
  }
  *needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  // The same two steps as for the tables: the first call learns the size, the second one brings
  // the buffer.
  if (buffer == nullptr || length < *needed) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* user = static_cast<TOKEN_USER*>(buffer);
  // The SID is laid right behind the structure in the caller's buffer, and User.Sid points there.
  // Like the real answer, it is valid only as long as that buffer is.
  BYTE* at = static_cast<BYTE*>(buffer) + sizeof(TOKEN_USER);
  std::memcpy(at, sid.data(), sid.size());
  user->User.Sid = at;
  user->User.Attributes = 0;
  return TRUE;
}

// The handle's value is ignored; only the balance of opens and closes is kept.
BOOL WINAPI RecordedClose(HANDLE) {
  --gRecorded->openHandles;
  return TRUE;
}

detail::OwnerLookupCalls RecordedCalls() {
  detail::OwnerLookupCalls calls{};
  calls.getExtendedTcpTable = &RecordedTable;
  calls.openProcess = &RecordedOpenProcess;
  calls.getCurrentProcess = &RecordedThisProcess;
  calls.openProcessToken = &RecordedOpenToken;
  calls.getTokenInformation = &RecordedTokenUser;
  calls.closeHandle = &RecordedClose;
  return calls;
}

// Runs one lookup for the connection from kOurPort to kAgentPort against the given recording. Our
// end is passed first and the agent's second; swapped, the lookup would ask about our own process.
detail::OwnerAnswer ServerSide(Recorded& recorded) {
  gRecorded = &recorded;
  const detail::OwnerLookupCalls calls = RecordedCalls();
  detail::OwnerAnswer answer = detail::OwnerOfServerSide(
      calls, detail::Endpoint::Loopback(kOurPort), detail::Endpoint::Loopback(kAgentPort));
  // Checked for every verdict, so the paths that give up early must close their handles too.
  EXPECT_EQ(recorded.openHandles, 0) << "a process or token handle left open";
  return answer;
}

// Lets a failed comparison print the verdict as a word instead of a number. With no default label,
// compilers can warn when a verdict is added and not handled here.
const char* NameOf(detail::OwnerAnswer::Verdict verdict) {
  switch (verdict) {
    case detail::OwnerAnswer::kOwn:
      return "own";
    case detail::OwnerAnswer::kOther:
      return "other";
    case detail::OwnerAnswer::kNobody:
      return "nobody";
    case detail::OwnerAnswer::kUnknown:
      break;
  }
  return "unknown";
}

TEST(OwnerChecksTest, TheAgentsSideIsJudgedByItsProcesssUser) {
  // The zeroed local address is [::], the IPv6 wildcard.
  MIB_TCP6ROW_OWNER_PID dualStack{};
  dualStack.dwState = MIB_TCP_STATE_LISTEN;
  dualStack.dwLocalPort = htons(kAgentPort);  // [::]:3000 takes IPv4 connections too
  dualStack.dwOwningPid = kStranger;
  struct Case {
    const char* name;
    std::vector<MIB_TCPROW_OWNER_PID> rows4;
    std::vector<MIB_TCP6ROW_OWNER_PID> rows6;
    detail::OwnerAnswer::Verdict verdict;
    const char* why;  // for kUnknown
  };
  // A row for the accepted socket that names a process settles the matter, and the listener is
  // asked only when there is none or it names process 0. So Accepted(0) with Listener(100) is our
  // own, while Accepted(300) with Listener(100) stays unknown, although the listener is ours. Two
  // different processes, in either role, give no answer.
  const Case cases[] = {
      {"our own agent",
       {Ours(), Accepted(kAgent), Listener(kAgent)},
       {},
       detail::OwnerAnswer::kOwn,
       ""},
      {"another user's",
       {Ours(), Accepted(kStranger), Listener(kStranger)},
       {},
       detail::OwnerAnswer::kOther,
       ""},
      {"a process that cannot be opened, whatever the listener",
       {Ours(), Accepted(kGuarded), Listener(kAgent)},
       {},
       detail::OwnerAnswer::kUnknown,
       "its process 300 cannot be opened"},
      {"process 0 everywhere (Wine)",
       {Ours(), Accepted(0), Listener(0)},
       {},
       detail::OwnerAnswer::kUnknown,
       "names no single process"},
      {"process 0 for the accepted socket: the listener answers",
       {Ours(), Accepted(0), Listener(kAgent)},
       {},
       detail::OwnerAnswer::kOwn,
       ""},
      {"not accepted yet: the listener answers",
       {Ours(), Listener(kAgent, "0.0.0.0")},
       {},
       detail::OwnerAnswer::kOwn,
       ""},
      {"rows that disagree, whatever the listener",
       {Ours(), Accepted(kAgent), Accepted(kStranger), Listener(kAgent)},
       {},
       detail::OwnerAnswer::kUnknown,
       "names no single process"},
      {"two listeners on the port",
       {Ours(), Listener(kAgent), Listener(kStranger, "0.0.0.0")},
       {},
       detail::OwnerAnswer::kUnknown,
       "names no single process"},
      {"another user's dual-stack listener",
       {Ours()},
       {dualStack},
       detail::OwnerAnswer::kOther,
       ""},
      {"nothing at all", {Ours()}, {}, detail::OwnerAnswer::kNobody, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded recorded;
    recorded.rows4 = c.rows4;
    recorded.rows6 = c.rows6;
    // kOurselves can be opened and is ours, so a lookup that took our end of the connection for
    // the agent's would answer "own" in the last case, where "nobody" is expected.
    recorded.users = {
        {kAgent, Me()}, {kStranger, test_support::AnotherUserSid()}, {kOurselves, Me()}};
    const detail::OwnerAnswer answer = ServerSide(recorded);
    EXPECT_STREQ(NameOf(answer.verdict), NameOf(c.verdict)) << answer.why;
    if (c.verdict == detail::OwnerAnswer::kUnknown) {
      EXPECT_NE(answer.why.find(c.why), std::string::npos) << answer.why;
    }
    if (c.verdict == detail::OwnerAnswer::kOther) {
      // The text form of the SID from AnotherUserSid; the two must agree.
      EXPECT_EQ(answer.owner, "S-1-5-21-1-2-3-1001");
    }
  }
}

TEST(OwnerChecksTest, WhatCannotBeToldRefuses) {
  Recorded unreadable;
  unreadable.tableError = ERROR_NOT_SUPPORTED;
  detail::OwnerAnswer answer = ServerSide(unreadable);
  EXPECT_EQ(answer.verdict, detail::OwnerAnswer::kUnknown);
  EXPECT_NE(answer.why.find("cannot be read"), std::string::npos) << answer.why;

  // Read again while the process is held open, the row names a stranger's process: the id the
  // first read gave may have passed to another process in between.
  Recorded moving;
  moving.rows4 = {Ours(), Accepted(kAgent), Listener(kAgent)};
  moving.users = {{kAgent, Me()}, {kStranger, test_support::AnotherUserSid()}};
  // Read 1 names process 100, which is ours, and read 2 names process 200. Neither may be
  // believed, so the verdict is unknown, not that of the second process.
  moving.moveAtRead = 2;
  moving.movedTo = kStranger;
  answer = ServerSide(moving);
  EXPECT_EQ(answer.verdict, detail::OwnerAnswer::kUnknown);
  EXPECT_NE(answer.why.find("passed to another process"), std::string::npos) << answer.why;
}

TEST(OwnerChecksTest, TheListenerAloneIsFoundByItsAddress) {
  Recorded recorded;
  recorded.rows4 = {Listener(kAgent),
                    Row4("127.0.0.2", kAgentPort, "0.0.0.0", 0, MIB_TCP_STATE_LISTEN, kStranger)};
  recorded.users = {{kAgent, Me()}, {kStranger, test_support::AnotherUserSid()}};
  // Set by hand, because this test calls the lookup without ServerSide.
  gRecorded = &recorded;
  const detail::OwnerLookupCalls calls = RecordedCalls();
  EXPECT_EQ(detail::OwnerOfLoopbackListener(calls, kAgentPort).verdict, detail::OwnerAnswer::kOwn);
  // No row listens on port 3001, which is a certain "nobody" and not an unknown.
  EXPECT_EQ(detail::OwnerOfLoopbackListener(calls, kAgentPort + 1).verdict,
            detail::OwnerAnswer::kNobody);
}

TEST(OwnerChecksTest, TheRefusalsSayWhoAndWhy) {
  detail::OwnerAnswer other;
  other.verdict = detail::OwnerAnswer::kOther;
  other.owner = "S-1-5-21-1-2-3-1001";
  other.me = "S-1-5-21-0-0-0-1000";
  try {
    detail::RequireOwn(other, kAgentPort);
    ADD_FAILURE() << "accepted";
  } catch (const kit::ForeignListenerError& e) {
    EXPECT_EQ(e.Port(), kAgentPort);
    // There is no numeric user id to give here; the owner is named by its SID in the text.
    EXPECT_EQ(e.Uid(), -1);
    EXPECT_NE(std::string(e.what()).find("belongs to S-1-5-21-1-2-3-1001, not to this user "
                                         "(S-1-5-21-0-0-0-1000)"),
              std::string::npos)
        << e.what();
  }
  // The verdict is left at its default, so this also shows that an answer nobody filled in is
  // refused as unknown.
  detail::OwnerAnswer unknown;
  unknown.why = "its process 300 cannot be opened: Access is denied";
  try {
    detail::RequireOwn(unknown, kAgentPort);
    ADD_FAILURE() << "accepted";
  } catch (const kit::ForeignListenerError& e) {
    EXPECT_NE(std::string(e.what()).find("its owner cannot be told (its process 300"),
              std::string::npos)
        << e.what();
  }
  detail::OwnerAnswer nobody;
  nobody.verdict = detail::OwnerAnswer::kNobody;
  // Nobody listening is a different error from a listener that is not ours, so callers can tell a
  // missing agent from a foreign one.
  EXPECT_THROW(detail::RequireOwn(nobody, kAgentPort), kit::NoAgentError);
  detail::OwnerAnswer own;
  own.verdict = detail::OwnerAnswer::kOwn;
  EXPECT_NO_THROW(detail::RequireOwn(own, kAgentPort));
}

}  // namespace
