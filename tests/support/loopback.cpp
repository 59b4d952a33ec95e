// Plain loopback sockets for the tests.
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace test_support {

sockaddr_in LoopbackAddress(int port, const char* address) {
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &in4.sin_addr);
  return in4;
}

int BoundPort(int fd) {
  sockaddr_in in4{};
  socklen_t length = sizeof in4;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&in4), &length) != 0) return 0;
  return ntohs(in4.sin_port);
}

int ListenOnLoopback(int port, int backlog, int* boundPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in in4 = LoopbackAddress(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&in4), sizeof in4) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  // Asked after bind, because with port 0 the system has picked the number only then.
  if (boundPort) *boundPort = BoundPort(fd);
  return fd;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in in4 = LoopbackAddress(0);
  int port = 0;
  // Port 0 lets the system choose. The socket is closed before returning, so nothing reserves the
  // number for the caller.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&in4), sizeof in4) == 0) port = BoundPort(fd);
  ::close(fd);
  return port;
}

bool WaitReadable(int fd, Deadline deadline) {
  for (;;) {
    // Worked out anew on each pass, so a poll interrupted by a signal does not start the full wait
    // again. The cast drops fractions: with 0.9 ms left the count is 0 and the wait ends.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    // poll also reports a hang-up or an error here, so true may mean an ended connection; the recv
    // that follows tells.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool ReadExactly(int fd, void* buffer, std::size_t size, Deadline deadline) {
  auto* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    if (!WaitReadable(fd, deadline)) return false;
    // recv may give less than asked: with size 10 and 4 bytes received, the next call asks for 6
    // at out + 4.
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadFrame(int fd, std::string& payload, Deadline deadline, std::uint32_t maxLength) {
  unsigned char header[4];
  if (!ReadExactly(fd, header, sizeof header, deadline)) return false;
  const std::uint32_t length = LengthOf(header);
  // Checked before the payload is sized, so a header cannot make the string grow past maxLength.
  if (length > maxLength) return false;
  payload.assign(length, '\0');
  return ReadExactly(fd, payload.data(), length, deadline);
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
    // by default ends the process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

int AcceptClient(int listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void ShutdownSocket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
  ::close(fd);
}

}  // namespace test_support
