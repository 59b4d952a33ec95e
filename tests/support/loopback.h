// Plain loopback sockets for the tests, written with the system calls themselves (never with the
// code under test): addresses, listening and connecting, and whole reads and writes of a
// descriptor before a deadline. A socket is an int: a descriptor, or on Windows a SOCKET (whose
// value the system keeps within 32 bits). One body per system (loopback.cpp on POSIX,
// win32/loopback.cpp).
// Thread-safety: each call works on what it is given.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/frames.h"

// The system's IPv4 socket address, declared by its socket headers.
struct sockaddr_in;

namespace test_support {

using Deadline = std::chrono::steady_clock::time_point;

// address:port (a dotted IPv4 address; 127.0.0.1 by default).
sockaddr_in LoopbackAddress(int port, const char* address = "127.0.0.1");
// The local port of a bound socket; 0 when it has none.
int BoundPort(int fd);
// A socket listening on 127.0.0.1:port (port 0: any free one), close-on-exec; -1 when it cannot
// be made. *boundPort, when given, receives the port it listens on.
int ListenOnLoopback(int port, int backlog, int* boundPort = nullptr);
// A loopback port that was free a moment ago.
int FreePort();

// Waits until fd can be read (or has ended); false when the deadline passes first.
bool WaitReadable(int fd, Deadline deadline);
// Exactly size bytes before the deadline; false on end of stream, an error or the deadline.
bool ReadExactly(int fd, void* buffer, std::size_t size, Deadline deadline);
// One frame before the deadline; false also when its length is over maxLength.
bool ReadFrame(int fd, std::string& payload, Deadline deadline,
               std::uint32_t maxLength = kMaxFrame);
// All bytes (MSG_NOSIGNAL); false when the peer has gone.
bool SendAll(int fd, std::string_view bytes);
// The next client of the listening socket listener (close-on-exec); -1 when none can be taken.
int AcceptClient(int listener);
// Ends both directions of fd's connection; the socket stays open.
void ShutdownSocket(int fd);
void CloseSocket(int fd);

inline Deadline DeadlineIn(std::chrono::milliseconds timeout) {
  return std::chrono::steady_clock::now() + timeout;
}

}  // namespace test_support
