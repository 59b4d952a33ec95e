// Owner checks of local TCP peers: netlink first, /proc/net/tcp{,6} after, fail closed.
#include "posix/VelTarvoSocketOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <cstring>

#include "posix/VelTarvoSockDiag.h"
#include "posix/QorSysCalls.h"

namespace {

// Set once netlink has answered for one connection exactly: from then on the kernel's answers are
// complete, and a connection it does not know has gone. Until then (a kernel without TCP socket
// diagnostics answers every lookup with "not found") the tables are read instead.
std::atomic<bool> gNetlinkAnswersConnections{false};

// The owner of the ESTABLISHED socket whose own end is local and whose peer is remote. Once netlink
// is known to answer, this costs one lookup whatever the state of the connection: the tables, whose
// length grows with every connection that lingers in the kernel, are read only without it.
bool OwnerOfConnection(const VelTarvoTcpEndpoint& local, const VelTarvoTcpEndpoint& remote,
                       std::uint32_t& uid) {
  VelTarvoTcpRow row;
  VelTarvoDiagAnswer answer = VelTarvoSockDiagLookup(local, remote, row);
  // A lookup that misses the connection may return some other socket (a listener).
  if (answer == VelTarvoDiagAnswer::kFound && row.local == local && row.remote == remote) {
    gNetlinkAnswersConnections.store(true, std::memory_order_relaxed);
    // The kernel's answer for exactly this connection: one that is no longer established has gone
    // or is going; an inode of 0 leaves the owner unknown.
    return row.state == kVelTarvoTcpEstablished &&
           VelTarvoOwnerOfConnection({row}, local, remote, uid);
  }
  if (answer != VelTarvoDiagAnswer::kUnavailable &&
      gNetlinkAnswersConnections.load(std::memory_order_relaxed)) {
    return false;
  }
  std::vector<VelTarvoTcpRow> rows;
  return VelTarvoProcNetTcpRows(rows) && VelTarvoOwnerOfConnection(rows, local, remote, uid);
}

// Whether our own end of the connection fd is still ESTABLISHED: a client that has closed (our end
// in CLOSE_WAIT) or reset it (CLOSE) has gone, and no lookup is needed to refuse it.
bool IsEstablished(int fd) {
  tcp_info info;
  std::memset(&info, 0, sizeof info);
  socklen_t length = sizeof info;
  if (QorSys().GetSockOpt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < sizeof info.tcpi_state) {
    return true;  // the state is unknown: the owner lookup decides
  }
  return info.tcpi_state == TCP_ESTABLISHED;
}

bool OwnerOfListener(const VelTarvoTcpEndpoint& target, std::uint32_t& uid) {
  std::vector<VelTarvoTcpRow> rows;
  if (VelTarvoSockDiagDump(1u << kVelTarvoTcpListen, rows) &&
      VelTarvoOwnerOfListener(rows, target, uid)) {
    return true;
  }
  rows.clear();
  return VelTarvoProcNetTcpRows(rows) && VelTarvoOwnerOfListener(rows, target, uid);
}

bool IsOwnUser(std::uint32_t uid) {
  return uid == static_cast<std::uint32_t>(QorSys().GetEUid());
}

}  // namespace

bool VelTarvoEndpointFromSockaddr(const sockaddr_storage& address, VelTarvoTcpEndpoint& endpoint) {
  if (address.ss_family == AF_INET) {
    sockaddr_in in4;
    std::memcpy(&in4, &address, sizeof in4);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &in4.sin_addr, 4);
    endpoint = VelTarvoTcpEndpoint::FromIpv4(bytes, ntohs(in4.sin_port));
    return true;
  }
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, &address, sizeof in6);
    std::memcpy(endpoint.address.data(), &in6.sin6_addr, 16);
    endpoint.port = ntohs(in6.sin6_port);
    return true;
  }
  return false;
}

bool VelTarvoSocketEndpoints(int fd, VelTarvoTcpEndpoint& local, VelTarvoTcpEndpoint& peer) {
  const QorSysCalls& sys = QorSys();
  sockaddr_storage address;
  socklen_t length = sizeof address;
  std::memset(&address, 0, sizeof address);
  if (sys.GetSockName(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      !VelTarvoEndpointFromSockaddr(address, local)) {
    return false;
  }
  length = sizeof address;
  std::memset(&address, 0, sizeof address);
  return sys.GetPeerName(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         VelTarvoEndpointFromSockaddr(address, peer);
}

bool VelTarvoPeerIsOwnUser(int fd) {
  VelTarvoTcpEndpoint local, peer;
  std::uint32_t uid = 0;
  // A client that has already gone is refused without a lookup. Otherwise its own socket is
  // looked up: its end is our peer, its peer is our end.
  return IsEstablished(fd) && VelTarvoSocketEndpoints(fd, local, peer) &&
         OwnerOfConnection(peer, local, uid) && IsOwnUser(uid);
}

bool VelTarvoListenerIsOwnUser(int fd) {
  VelTarvoTcpEndpoint local, peer;
  if (!VelTarvoSocketEndpoints(fd, local, peer)) return false;
  std::uint32_t uid = 0;
  // The server's accepted socket has a socket file only once the server has accepted; until then
  // the listening sockets that could have taken the connection answer for it.
  if (OwnerOfConnection(peer, local, uid)) return IsOwnUser(uid);
  return OwnerOfListener(peer, uid) && IsOwnUser(uid);
}
