// The kernel's TCP socket table: netlink NETLINK_SOCK_DIAG first, /proc/net/tcp and
// /proc/net/tcp6 when netlink cannot be asked. POSIX (Linux) leaf.
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "TcpTable.h"

namespace tarvo::connect::detail {

enum class DiagAnswer { kFound, kNotFound, kUnavailable };

// The socket whose own end is local and whose peer is remote, by that exact four-tuple.
DiagAnswer SockDiagLookup(const Endpoint& local, const Endpoint& remote, TcpRow& row);
// Every IPv4 and IPv6 TCP socket in one of states (a mask of 1 << state). False when netlink
// could not be asked.
bool SockDiagDump(std::uint32_t states, std::vector<TcpRow>& rows);
// Every row of /proc/net/tcp and /proc/net/tcp6. False when neither could be read.
bool ProcNetTcpRows(std::vector<TcpRow>& rows);

}  // namespace tarvo::connect::detail
