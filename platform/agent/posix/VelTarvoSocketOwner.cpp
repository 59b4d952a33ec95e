// Owner checks of local TCP peers: netlink first, /proc/net/tcp{,6} after, fail closed.
#include "src/VelTarvoSocketOwner.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "posix/VelTarvoSockDiag.h"
#include "posix/VelTarvoSysCalls.h"

namespace net = veltarvo_net;

namespace {

constexpr net::Owner kKnown = net::Owner::kKnown;

// The kernel's TCP states of a client that has sent all it will send and may still read: its end
// of the stream on its way (FIN_WAIT1) or acknowledged (FIN_WAIT2); our end is in CLOSE_WAIT then.
constexpr int kTcpFinWait1 = 4;
constexpr int kTcpFinWait2 = 5;

// What our own end of an accepted connection tells of the client.
enum class ClientState {
  kConnected,    // ESTABLISHED, or the state cannot be read (the owner lookup decides)
  kDoneSending,  // CLOSE_WAIT after data: the client half-closed (one-shot clients do) or closed
  kGone,         // reset, or any other state: nothing to serve
};

// Set once netlink has answered for one connection exactly: from then on the kernel's answers are
// complete, and a connection it does not know has gone. Until then (a kernel without TCP socket
// diagnostics answers every lookup with "not found") the tables are read instead.
std::atomic<bool> gNetlinkAnswersConnections{false};

// The owner of the ESTABLISHED (or half-closed) socket whose own end is local and whose peer is
// remote. Once netlink is known to answer, this costs one lookup whatever the state of the
// connection: the tables, whose length grows with every connection that lingers in the kernel,
// are read only without it, and never for a client that is done sending (doneSending), which may
// as well have gone (a crowd of short connections looks like that).
bool OwnerOfConnection(const net::Endpoint& local, const net::Endpoint& remote, bool doneSending,
                       std::uint32_t& uid) {
  net::TcpRow row;
  net::DiagAnswer answer = net::SockDiagLookup(VelTarvoSocketTableCalls(), local, remote, row);
  // A lookup that misses the connection may return some other socket (a listener).
  if (answer == net::DiagAnswer::kFound && row.local == local && row.remote == remote) {
    gNetlinkAnswersConnections.store(true, std::memory_order_relaxed);
    // The kernel's answer for exactly this connection: one that is no longer established has gone
    // or is going, unless it only half-closed, which leaves its socket and owner in place (a
    // client that closed it has none: inode 0, the owner unknown).
    const bool halfClosed = row.state == kTcpFinWait1 || row.state == kTcpFinWait2;
    if (halfClosed) row.state = net::kTcpEstablished;  // judged as the socket it was
    return row.state == net::kTcpEstablished &&
           net::OwnerOfConnection({row}, local, remote, uid) == kKnown;
  }
  if (doneSending) return false;
  if (answer != net::DiagAnswer::kUnavailable &&
      gNetlinkAnswersConnections.load(std::memory_order_relaxed)) {
    return false;
  }
  std::vector<net::TcpRow> rows;
  return net::ProcNetTcpRows(VelTarvoSocketTableCalls(), rows) &&
         net::OwnerOfConnection(rows, local, remote, uid) == kKnown;
}

// Whether a client that is done sending has left anything to read: one that sent nothing has
// nothing to be served (a crowd of connect-and-close cycles looks like that).
bool HasSentSomething(int fd) {
  char byte = 0;
  ssize_t got = 0;
  do {
    got = QorSys().Recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  return got > 0;
}

// The state of our own end of the connection fd: a client that has reset it (CLOSE), or closed or
// half-closed it without sending anything, has gone, and no lookup is needed to refuse it.
ClientState StateOfClient(int fd) {
  tcp_info info;
  std::memset(&info, 0, sizeof info);
  socklen_t length = sizeof info;
  if (QorSys().GetSockOpt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < sizeof info.tcpi_state) {
    return ClientState::kConnected;  // the state is unknown: the owner lookup decides
  }
  if (info.tcpi_state == TCP_ESTABLISHED) return ClientState::kConnected;
  if (info.tcpi_state == TCP_CLOSE_WAIT && HasSentSomething(fd)) return ClientState::kDoneSending;
  return ClientState::kGone;
}

bool OwnerOfListener(const net::Endpoint& target, std::uint32_t& uid) {
  std::vector<net::TcpRow> rows;
  const net::SocketTableCalls& calls = VelTarvoSocketTableCalls();
  if (net::SockDiagDump(calls, 1u << net::kTcpListen, rows) &&
      net::OwnerOfListener(rows, target, uid) == kKnown) {
    return true;
  }
  rows.clear();
  return net::ProcNetTcpRows(calls, rows) && net::OwnerOfListener(rows, target, uid) == kKnown;
}

bool IsOwnUser(std::uint32_t uid) {
  return uid == static_cast<std::uint32_t>(QorSys().GetEUid());
}

}  // namespace

bool VelTarvoPeerIsOwnUser(int fd) {
  net::Endpoint local, peer;
  std::uint32_t uid = 0;
  // A client that has already gone is refused without a lookup. Otherwise its own socket is
  // looked up: its end is our peer, its peer is our end.
  const ClientState state = StateOfClient(fd);
  return state != ClientState::kGone &&
         net::SocketEndpoints(VelTarvoSocketTableCalls(), fd, local, peer) &&
         OwnerOfConnection(peer, local, state == ClientState::kDoneSending, uid) && IsOwnUser(uid);
}

bool VelTarvoListenerIsOwnUser(int fd) {
  net::Endpoint local, peer;
  if (!net::SocketEndpoints(VelTarvoSocketTableCalls(), fd, local, peer)) return false;
  std::uint32_t uid = 0;
  // The server's accepted socket has a socket file only once the server has accepted; until then
  // the listening sockets that could have taken the connection answer for it.
  if (OwnerOfConnection(peer, local, false, uid)) return IsOwnUser(uid);
  return OwnerOfListener(peer, uid) && IsOwnUser(uid);
}
