// Who owns the other end of a local TCP connection: the owner checks of the server connection
// (is this client ours?) and the client socket (is this listener ours?), one body per system.
// Every answer that is not certain counts as "not ours" (fail closed).
// POSIX (posix/VelTarvoSocketOwner.cpp): the kernel is asked by netlink socket diagnostics first
// and through /proc/net/tcp and /proc/net/tcp6 after that (the connector kit's queries and
// rules, posix/VelTarvoSockDiag.h). A check costs the same small amount whatever the state of the
// connection: the tables, as long as every socket the kernel still keeps, are read only where
// netlink cannot answer.
// Windows (win32/VelTarvoSocketOwner.cpp): the system's TCP table with owning processes, by the
// exact four-tuple, and the owning process's user compared with ours.
// Thread-safety: stateless; may be called from any thread.
#pragma once

// Whether the socket at the far end of our connected socket fd (an accepted client: its own
// ESTABLISHED socket, or one that has half-closed after sending its requests) belongs to the
// effective user of this process. On POSIX: false at once, without a lookup, when the client has
// reset the connection or ended its side without sending anything; a client that is done sending
// after its requests (half-closed, or closed: our end cannot tell) is looked up through netlink
// only, never in the tables, and one that closed has no owner there.
bool VelTarvoPeerIsOwnUser(int fd);

// Whether the server side of our outgoing connection fd belongs to the effective user of this
// process: the accepted socket of that connection when it has a socket file, else every socket
// that listens on the address we connected to.
bool VelTarvoListenerIsOwnUser(int fd);
