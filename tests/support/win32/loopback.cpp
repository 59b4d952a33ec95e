// Plain loopback sockets for the tests, on Winsock 2 (started once for the test program).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/loopback.h"

namespace test_support {
namespace {

// Wraps Winsock sockets as int descriptors, with -1 for failure, so that callers need no Windows
// types; Of turns one back into a SOCKET for each call. Reads go through WaitReadable with an
// absolute deadline, so the header and the payload of a frame share one time limit however many
// pieces they arrive in.
SOCKET Of(int fd) {
  return static_cast<SOCKET>(fd);
}

// The static's initializer runs once, even when several threads make their first socket together.
void StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  (void)started;
}

int NewSocket() {
  StartWinsock();
  const SOCKET made =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return made == INVALID_SOCKET ? -1 : static_cast<int>(made);
}

}  // namespace

sockaddr_in LoopbackAddress(int port, const char* address) {
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(static_cast<u_short>(port));
  ::inet_pton(AF_INET, address, &in4.sin_addr);
  return in4;
}

int BoundPort(int fd) {
  sockaddr_in in4{};
  int length = sizeof in4;
  if (::getsockname(Of(fd), reinterpret_cast<sockaddr*>(&in4), &length) != 0) return 0;
  return ntohs(in4.sin_port);
}

int ListenOnLoopback(int port, int backlog, int* boundPort) {
  const int fd = NewSocket();
  if (fd < 0) return -1;
  const sockaddr_in in4 = LoopbackAddress(port);
  if (::bind(Of(fd), reinterpret_cast<const sockaddr*>(&in4), sizeof in4) != 0 ||
      ::listen(Of(fd), backlog) != 0) {
    ::closesocket(Of(fd));
    return -1;
  }
  // With port 0 the system picks the port at bind, so the number must be read back from the
  // socket.
  if (boundPort) *boundPort = BoundPort(fd);
  return fd;
}

// Binding to port 0 makes the system choose a port; the result is 0 when the bind fails.
int FreePort() {
  const int fd = NewSocket();
  const sockaddr_in in4 = LoopbackAddress(0);
  int port = 0;
  if (::bind(Of(fd), reinterpret_cast<const sockaddr*>(&in4), sizeof in4) == 0) {
    port = BoundPort(fd);
  }
  ::closesocket(Of(fd));
  return port;
}

bool WaitReadable(int fd, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // select overwrites the set, so it is filled again on each turn.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Of(fd), &readable);
    const long ms = static_cast<long>(left.count());
    // 2500 ms becomes 2 s and 500000 us.
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &timeout);
    // Ready also covers a connection the peer has closed; the recv that follows tells the
    // difference.
    if (ready > 0) return true;
    if (ready < 0) return false;
  }
}

bool ReadExactly(int fd, void* buffer, std::size_t size, Deadline deadline) {
  auto* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  // A size of 0 succeeds without waiting, so a frame with an empty payload is complete after its
  // header.
  while (got < size) {
    if (!WaitReadable(fd, deadline)) return false;
    const int n = ::recv(Of(fd), out + got, static_cast<int>(size - got), 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadFrame(int fd, std::string& payload, Deadline deadline, std::uint32_t maxLength) {
  unsigned char header[4];
  if (!ReadExactly(fd, header, sizeof header, deadline)) return false;
  const std::uint32_t length = LengthOf(header);
  // Checked before the payload is allocated, so a wrong length costs no memory.
  if (length > maxLength) return false;
  payload.assign(length, '\0');
  return ReadExactly(fd, payload.data(), length, deadline);
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes; the rest goes on the next turn.
    const int sent = ::send(Of(fd), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

int AcceptClient(int listener) {
  const SOCKET client = ::accept(Of(listener), nullptr, nullptr);
  return client == INVALID_SOCKET ? -1 : static_cast<int>(client);
}

void ShutdownSocket(int fd) {
  ::shutdown(Of(fd), SD_BOTH);
}

void CloseSocket(int fd) {
  ::closesocket(Of(fd));
}

}  // namespace test_support
