// The kernel's TCP socket table as the agent components read it: the connector kit's queries
// (netlink socket diagnostics, /proc/net/tcp{,6}, the ends of a socket; connect/src/posix/SockDiag)
// and its rows and owner rules (connect/src/TcpTable), with every system call passed through
// QorSys, so that tests inject faults there as for every other call of the agent.
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include "TcpTable.h"
#include "posix/SockDiag.h"

namespace veltarvo_net = tarvo::connect::detail;

// The kit's query calls, each made through the syscall table in use at the time of the call.
const veltarvo_net::SocketTableCalls& VelTarvoSocketTableCalls();
