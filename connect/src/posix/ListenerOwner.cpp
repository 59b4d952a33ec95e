// POSIX (Linux) body of the owner checks of the agent's listener (see ListenerOwner.h): the
// kernel's socket table, netlink first, /proc/net/tcp{,6} after, owners by uid; every answer
// that is not certain is Owner::kUnknown, and refuses.
#include "ListenerOwner.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "posix/SockDiag.h"
#include "tarvo/connect/Errors.h"

namespace tarvo::connect::detail {
namespace {

// The owner of the sockets that listen on target.
Owner OwnerOfListenerAt(const Endpoint& target, std::uint32_t& uid) {
  const SocketTableCalls& calls = LibcSocketTableCalls();
  std::vector<TcpRow> rows;
  if (SockDiagDump(calls, 1u << kTcpListen, rows)) return OwnerOfListener(rows, target, uid);
  rows.clear();
  if (ProcNetTcpRows(calls, rows)) return OwnerOfListener(rows, target, uid);
  return Owner::kUnknown;
}

// The owner of the agent's side of the connection fd: the accepted socket when it has a socket
// file, else the sockets that listen on the address we connected to.
Owner OwnerOfServerSide(int fd, std::uint32_t& uid) {
  const SocketTableCalls& calls = LibcSocketTableCalls();
  Endpoint local, peer;
  if (!SocketEndpoints(calls, fd, local, peer)) return Owner::kUnknown;
  // The agent's accepted socket: its own end is our peer, its peer is our end. It has a socket
  // file only once the agent has accepted; until then the listener answers for it.
  TcpRow row;
  if (SockDiagLookup(calls, peer, local, row) == DiagAnswer::kFound &&
      row.state == kTcpEstablished && row.local == peer && row.remote == local && row.inode != 0) {
    uid = row.uid;
    return Owner::kKnown;
  }
  std::vector<TcpRow> rows;
  if (ProcNetTcpRows(calls, rows) && OwnerOfConnection(rows, peer, local, uid) == Owner::kKnown) {
    return Owner::kKnown;
  }
  return OwnerOfListenerAt(peer, uid);
}

// Throws ForeignListenerError unless owner is kKnown and uid is the effective user's;
// NoAgentError (kNothingListening) for kNobody.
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
  // Equality is the whole rule, with no exception for root: a listener of uid 0 is refused when
  // the effective user is 1000.
  const std::uint32_t me = static_cast<std::uint32_t>(::geteuid());
  if (uid != me) {
    throw ForeignListenerError(port, static_cast<long>(uid),
                               "refusing the listener on " + where + ": it belongs to uid " +
                                   std::to_string(uid) + ", not to this user (uid " +
                                   std::to_string(me) +
                                   "); a stale port file may name a port another user has taken");
  }
}

}  // namespace

void RequireOwnLoopbackListener(int port) {
  std::uint32_t uid = 0;
  const Owner owner = OwnerOfListenerAt(Endpoint::Loopback(static_cast<std::uint16_t>(port)), uid);
  RequireOwnListener(owner, uid, port);
}

void RequireOwnServerSide(const StreamSocket& socket, int port) {
  std::uint32_t uid = 0;
  const Owner owner = OwnerOfServerSide(static_cast<int>(socket.Native()), uid);
  RequireOwnListener(owner, uid, port);
}

}  // namespace tarvo::connect::detail
