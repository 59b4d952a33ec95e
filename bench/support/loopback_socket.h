// Loopback TCP helpers for the benchmarks: listen, accept and connect on 127.0.0.1, and messages
// framed as the agent frames them (a 4-byte big-endian length, then that many bytes).
// Owned by the benchmarks; each function stands alone and owns no state.
// Thread-safety: any thread; a socket is used by one reader and one writer at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo_bench {

// A listening socket on 127.0.0.1 at a free port (returned through port); -1 on failure.
int ListenLoopback(std::uint16_t& port);
// A connected socket to 127.0.0.1:port with TCP_NODELAY; -1 on failure.
int ConnectLoopback(std::uint16_t port);
// The next client of a listening socket, with TCP_NODELAY; -1 when the socket was shut down.
int AcceptClient(int listen_fd);
void CloseSocket(int fd);
// Makes a blocked accept or read on fd return (used to stop server threads).
void ShutdownSocket(int fd);

// One whole framed message, header and payload in one send.
bool SendFrame(int fd, std::string_view payload);
// The next framed message; false when the peer closed or the frame is longer than 1 MiB.
bool ReceiveFrame(int fd, std::string& payload);

}  // namespace tarvo_bench
