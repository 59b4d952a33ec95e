// The kernel's TCP socket table: netlink NETLINK_SOCK_DIAG first, /proc/net/tcp and
// /proc/net/tcp6 when netlink cannot be asked, and the two ends of a connected socket. POSIX
// (Linux) leaf. Shared with the agent components, which look up the owners of their peers the
// same way: each query makes its system calls through the table it is given, the C library's for
// the kit (LibcSocketTableCalls), the agent's own for the agent (its tests inject faults there).
// Thread-safety: stateless; may be called from any thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "TcpTable.h"

namespace tarvo::connect::detail {

// The system calls of the queries below.
struct SocketTableCalls {
  int (*socket)(int domain, int type, int protocol);
  ssize_t (*sendTo)(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                    socklen_t toLength);
  ssize_t (*recv)(int fd, void* data, size_t length, int flags);
  int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* data, size_t length);
  int (*close)(int fd);
  int (*getSockName)(int fd, sockaddr* address, socklen_t* length);
  int (*getPeerName)(int fd, sockaddr* address, socklen_t* length);
};
// The table that calls the C library.
const SocketTableCalls& LibcSocketTableCalls();

enum class DiagAnswer { kFound, kNotFound, kUnavailable };

// The socket whose own end is local and whose peer is remote, by that exact four-tuple.
DiagAnswer SockDiagLookup(const SocketTableCalls& calls, const Endpoint& local,
                          const Endpoint& remote, TcpRow& row);
// Every IPv4 and IPv6 TCP socket in one of states (a mask of 1 << state). False when netlink
// could not be asked.
bool SockDiagDump(const SocketTableCalls& calls, std::uint32_t states, std::vector<TcpRow>& rows);
// Every row of /proc/net/tcp and /proc/net/tcp6. False when neither could be read.
bool ProcNetTcpRows(const SocketTableCalls& calls, std::vector<TcpRow>& rows);

// The local and peer endpoints of the connected socket fd. False when either cannot be told or
// is neither IPv4 nor IPv6.
bool SocketEndpoints(const SocketTableCalls& calls, int fd, Endpoint& local, Endpoint& peer);

}  // namespace tarvo::connect::detail
