// Owner checks of the agent's listener: netlink first, /proc/net/tcp{,6} after, fail closed.
#include "posix/ListenerOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "posix/SockDiag.h"
#include "tarvo/connect/Errors.h"

namespace tarvo::connect::detail {
namespace {

bool EndpointOf(const sockaddr_storage& address, Endpoint& endpoint) {
  if (address.ss_family == AF_INET) {
    sockaddr_in in4;
    std::memcpy(&in4, &address, sizeof in4);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &in4.sin_addr, 4);
    endpoint = Endpoint::Ipv4(bytes, ntohs(in4.sin_port));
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

bool Endpoints(int fd, Endpoint& local, Endpoint& peer) {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  std::memset(&address, 0, sizeof address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      !EndpointOf(address, local)) {
    return false;
  }
  length = sizeof address;
  std::memset(&address, 0, sizeof address);
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         EndpointOf(address, peer);
}

Owner OwnerOfListenerAt(const Endpoint& target, std::uint32_t& uid) {
  std::vector<TcpRow> rows;
  if (SockDiagDump(1u << kTcpListen, rows)) return OwnerOfListener(rows, target, uid);
  rows.clear();
  if (ProcNetTcpRows(rows)) return OwnerOfListener(rows, target, uid);
  return Owner::kUnknown;
}

}  // namespace

Owner OwnerOfLoopbackListener(std::uint16_t port, std::uint32_t& uid) {
  return OwnerOfListenerAt(Endpoint::Loopback(port), uid);
}

Owner OwnerOfServerSide(int fd, std::uint32_t& uid) {
  Endpoint local, peer;
  if (!Endpoints(fd, local, peer)) return Owner::kUnknown;
  // The agent's accepted socket: its own end is our peer, its peer is our end. It has a socket
  // file only once the agent has accepted; until then the listener answers for it.
  TcpRow row;
  if (SockDiagLookup(peer, local, row) == DiagAnswer::kFound && row.state == kTcpEstablished &&
      row.local == peer && row.remote == local && row.inode != 0) {
    uid = row.uid;
    return Owner::kKnown;
  }
  std::vector<TcpRow> rows;
  if (ProcNetTcpRows(rows) && OwnerOfConnection(rows, peer, local, uid) == Owner::kKnown) {
    return Owner::kKnown;
  }
  return OwnerOfListenerAt(peer, uid);
}

void RequireOwnListener(Owner owner, std::uint32_t uid, int port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  switch (owner) {
    case Owner::kNobody:
      throw NoAgentError(NoAgentReason::kNothingListening, "no agent: nothing listens on " + where);
    case Owner::kUnknown:
      throw ForeignListenerError(port, -1,
                                 "refusing the listener on " + where +
                                     ": its owner cannot be told (the kernel's socket table "
                                     "gives no certain answer)");
    case Owner::kKnown:
      break;
  }
  const std::uint32_t me = static_cast<std::uint32_t>(::geteuid());
  if (uid != me) {
    throw ForeignListenerError(port, static_cast<long>(uid),
                               "refusing the listener on " + where + ": it belongs to uid " +
                                   std::to_string(uid) + ", not to this user (uid " +
                                   std::to_string(me) +
                                   "); a stale port file may name a port another user has taken");
  }
}

}  // namespace tarvo::connect::detail
