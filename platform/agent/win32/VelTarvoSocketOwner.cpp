// Owner checks of local TCP peers on Windows: the system's TCP table with owning processes
// (GetExtendedTcpTable, TCP_TABLE_OWNER_PID_CONNECTIONS) by the connection's exact four-tuple,
// then the owning process's user (OpenProcess, OpenProcessToken, GetTokenInformation(TokenUser))
// compared with ours by EqualSid. Fail closed: process 0 (a row whose process the system does
// not name), a process this user may not open, rows that disagree, a table that cannot be read
// all refuse. The connector kit's rows and rules (TcpTable.h, win32/TcpOwners.h), every call
// through the framework's Windows table, so that tests play back recorded tables.
#include "src/VelTarvoSocketOwner.h"

#include <functional>
#include <string>
#include <vector>

#include "win32/VelTarvoOwnerLookup.h"

namespace net = veltarvo_net;

net::OwnerLookupCalls VelTarvoOwnerLookupCalls() {
  const QorWin32Calls& w = QorWin32();
  net::OwnerLookupCalls calls{};
  calls.getExtendedTcpTable = w.GetExtendedTcpTable;
  calls.openProcess = w.OpenProcess;
  calls.getCurrentProcess = w.GetCurrentProcess;
  calls.openProcessToken = w.OpenProcessToken;
  calls.getTokenInformation = w.GetTokenInformation;
  calls.closeHandle = w.CloseHandle;
  return calls;
}

namespace {

bool EndsOf(int fd, net::Endpoint& local, net::Endpoint& peer) {
  const QorWin32Calls& w = QorWin32();
  const SOCKET socket = static_cast<SOCKET>(static_cast<unsigned int>(fd));
  sockaddr_storage address{};
  int length = sizeof address;
  if (w.getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      !net::EndpointFromSockaddr(address, local)) {
    return false;
  }
  length = sizeof address;
  return w.getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         net::EndpointFromSockaddr(address, peer);
}

using Rule = std::function<net::Owner(const std::vector<net::TcpRow>&, std::uint32_t&)>;

enum class Verdict { kOwn, kOther, kNoneNamed, kUnknown };

// Whose are the rows that rule finds in the table which: the process it names, held open while
// the table is read again (so that an id passed to another process meanwhile is not taken for
// the owner), and that process's user compared with ours.
Verdict Judge(net::TcpRows which, const Rule& rule) {
  const net::OwnerLookupCalls calls = VelTarvoOwnerLookupCalls();
  std::string why;
  net::Sid me;
  if (!net::UserOfThisProcess(calls, me, why)) return Verdict::kUnknown;
  std::vector<net::TcpRow> rows;
  if (!net::ReadOwnedTcpRows(calls, which, rows, why)) return Verdict::kUnknown;
  std::uint32_t pid = 0;
  switch (rule(rows, pid)) {
    case net::Owner::kKnown:
      break;
    case net::Owner::kNobody:
      return Verdict::kNoneNamed;
    case net::Owner::kUnknown:
      return Verdict::kUnknown;
  }
  const auto stillOwner = [&calls, which, &rule, pid] {
    std::vector<net::TcpRow> again;
    std::string ignored;
    std::uint32_t now = 0;
    return net::ReadOwnedTcpRows(calls, which, again, ignored) &&
           rule(again, now) == net::Owner::kKnown && now == pid;
  };
  net::Sid user;
  if (!net::UserOfProcess(calls, pid, stillOwner, user, why)) return Verdict::kUnknown;
  return QorWin32().EqualSid(user.data(), me.data()) ? Verdict::kOwn : Verdict::kOther;
}

// Whether a row of the four-tuple names a process (its answer stands, whatever it is).
bool NamesAProcess(net::TcpRows which, const net::Endpoint& local, const net::Endpoint& remote) {
  std::vector<net::TcpRow> rows;
  std::string why;
  if (!net::ReadOwnedTcpRows(VelTarvoOwnerLookupCalls(), which, rows, why)) return true;
  for (const net::TcpRow& row : rows) {
    if (row.local == local && row.remote == remote && row.inode != 0) return true;
  }
  return false;
}

}  // namespace

bool VelTarvoPeerIsOwnUser(int fd) {
  net::Endpoint local, peer;
  if (!EndsOf(fd, local, peer)) return false;
  // The client's own socket: its end is our peer, its peer is our end.
  return Judge(net::TcpRows::kConnections,
               [&local, &peer](const std::vector<net::TcpRow>& rows, std::uint32_t& pid) {
                 return net::OwnerOfConnection(rows, peer, local, pid);
               }) == Verdict::kOwn;
}

bool VelTarvoListenerIsOwnUser(int fd) {
  net::Endpoint local, peer;
  if (!EndsOf(fd, local, peer)) return false;
  const Verdict accepted =
      Judge(net::TcpRows::kConnections,
            [&local, &peer](const std::vector<net::TcpRow>& rows, std::uint32_t& pid) {
              return net::OwnerOfConnection(rows, peer, local, pid);
            });
  if (accepted == Verdict::kOwn) return true;
  if (accepted == Verdict::kOther ||
      (accepted == Verdict::kUnknown && NamesAProcess(net::TcpRows::kConnections, peer, local))) {
    return false;
  }
  // Not accepted yet, or its process not named: the listener answers for it.
  return Judge(net::TcpRows::kListeners,
               [&peer](const std::vector<net::TcpRow>& rows, std::uint32_t& pid) {
                 return net::OwnerOfListener(rows, peer, pid);
               }) == Verdict::kOwn;
}
