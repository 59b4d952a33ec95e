// Who owns a listening port on 127.0.0.1, and who owns the agent's side of a connection we made:
// the accepted socket when it has a socket file, else the sockets that listen on the address we
// connected to. Netlink first, /proc/net/tcp{,6} after; every answer that is not certain is
// kUnknown, so that callers fail closed. Then the rule that turns the answer into an error.
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include <cstdint>

#include "TcpTable.h"

namespace tarvo::connect::detail {

Owner OwnerOfLoopbackListener(std::uint16_t port, std::uint32_t& uid);
Owner OwnerOfServerSide(int fd, std::uint32_t& uid);

// Throws ForeignListenerError unless owner is kKnown and uid is the effective user's;
// NoAgentError (kNothingListening) for kNobody.
void RequireOwnListener(Owner owner, std::uint32_t uid, int port);

}  // namespace tarvo::connect::detail
