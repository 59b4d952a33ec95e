// The kernel's TCP socket table through netlink NETLINK_SOCK_DIAG (inet_diag_req_v2) and through
// /proc/net/tcp and /proc/net/tcp6. Used by the owner checks in VelTarvoSocketOwner.
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "src/VelTarvoTcpTable.h"

enum class VelTarvoDiagAnswer { kFound, kNotFound, kUnavailable };

// The socket whose own end is local and whose peer is remote, looked up by that exact four-tuple.
VelTarvoDiagAnswer VelTarvoSockDiagLookup(const VelTarvoTcpEndpoint& local,
                                          const VelTarvoTcpEndpoint& remote, VelTarvoTcpRow& row);
// Every IPv4 and IPv6 socket in one of states (a bit mask: 1 << state). False when the kernel
// could not be asked.
bool VelTarvoSockDiagDump(std::uint32_t states, std::vector<VelTarvoTcpRow>& rows);
// Every row of /proc/net/tcp and /proc/net/tcp6. False when neither could be read.
bool VelTarvoProcNetTcpRows(std::vector<VelTarvoTcpRow>& rows);
