// Loopback TCP helpers: plain blocking POSIX sockets.
#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo_bench {
namespace {

// Carries framed messages over blocking loopback TCP: a four-byte length, highest byte first, then
// the payload. SendFrame and ReceiveFrame loop until the whole frame has passed, retry calls
// interrupted by a signal, and otherwise report failure as false. Both hold the payload to this
// limit of 1048576 bytes, header not counted.
constexpr std::uint32_t kMaxFrame = 1u << 20;

// Sends small frames at once instead of holding them until earlier data is acknowledged.
void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool ReadFully(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the peer has closed, so a message cut short fails just as an error does.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

int ListenLoopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 lets the kernel pick a free port, which getsockname reads back; port is written only on
  // success.
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  SetNoDelay(fd);
  return fd;
}

int AcceptClient(int listen_fd) {
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      SetNoDelay(fd);
      return fd;
    }
    if (errno != EINTR) return -1;
  }
}

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

// Wakes calls blocked on the socket but leaves the descriptor open, so CloseSocket is still
// needed.
void ShutdownSocket(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool SendFrame(int fd, std::string_view payload) {
  if (payload.size() > kMaxFrame) return false;
  const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
  unsigned char header[4] = {
      static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
      static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
  // Header and payload go out in one call, without copying them together. The const_cast is sound
  // because sendmsg only reads the buffers.
  iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(payload.data()), payload.size()}};
  std::size_t left = sizeof header + payload.size();
  int first = 0;
  while (left > 0) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(2 - first);
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    left -= static_cast<std::size_t>(sent);
    std::size_t done = static_cast<std::size_t>(sent);
    // Steps past what was sent: with a 10-byte payload and 6 bytes sent, the header's 4 are done,
    // and the payload resumes at offset 2 with 8 left.
    while (first < 2 && done >= parts[first].iov_len) {
      done -= parts[first].iov_len;
      parts[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return true;
}

bool ReceiveFrame(int fd, std::string& payload) {
  unsigned char header[4];
  if (!ReadFully(fd, reinterpret_cast<char*>(header), sizeof header)) return false;
  // The bytes 0, 0, 1, 2 give 258.
  const std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                             (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  // Checked before the resize, so the announced length cannot force a larger allocation.
  if (size > kMaxFrame) return false;
  payload.resize(size);
  return size == 0 || ReadFully(fd, payload.data(), size);
}

}  // namespace tarvo_bench
