// FakeDOService over plain POSIX sockets.
#include "library/do_service_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace processor_test {
namespace {

// Reads exactly size bytes, waiting at most timeoutMs for each piece.
bool ReadExactly(int fd, char* buffer, std::size_t size, int timeoutMs) {
  std::size_t done = 0;
  while (done < size) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) return false;
    // recv may return fewer bytes than asked for, so the loop continues from done. A result of 0
    // means that the peer closed the connection early, which counts as a failure.
    const ssize_t got = ::recv(fd, buffer + done, size - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

FakeDOService::FakeDOService(const std::string& portFile) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
  // address.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return;
  }
  // The port is published only after listen has succeeded, so whoever reads it from the file can
  // connect at once. On the failure paths above, no file is written and listener_ stays -1.
  std::ofstream(portFile) << ntohs(address.sin_port) << "\n";
  listener_ = fd;
}

FakeDOService::~FakeDOService() {
  if (listener_ >= 0) ::close(listener_);
}

std::optional<std::string> FakeDOService::Receive(int timeoutMs) {
  if (listener_ < 0) return std::nullopt;
  // accept4 would block without limit on this socket, so poll bounds the wait for a client.
  pollfd ready{listener_, POLLIN, 0};
  if (::poll(&ready, 1, timeoutMs) <= 0) return std::nullopt;
  const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return std::nullopt;
  std::optional<std::string> message;
  unsigned char header[4];
  if (ReadExactly(client, reinterpret_cast<char*>(header), sizeof(header), timeoutMs)) {
    // The header bytes 00 00 01 02 give 256 + 2 = 258. Widening to an unsigned type before
    // shifting keeps a first byte of 0x80 or more out of the sign bit.
    const std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    std::string text(size, '\0');
    if (size <= (1u << 20) && ReadExactly(client, text.data(), size, timeoutMs)) {
      message = std::move(text);
    }
  }
  ::close(client);
  return message;
}

}  // namespace processor_test
