// POSIX body of the loopback TCP stream with framed messages (see StreamSocket.h), on a
// non-blocking socket driven by poll.
#include "StreamSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TcpTable.h"

namespace tarvo::connect::detail {
namespace {

// Waits for events on fd until the deadline: 1 ready, 0 timed out, -1 failed (errno).
int WaitFor(int fd, short events, Clock::time_point deadline, short& revents) {
  // Time left is worked out anew on each turn, so repeated signals do not extend the wait. Poll
  // also reports errors and hang-ups as ready, whatever events were asked for; callers learn the
  // cause from their next call on the socket.
  for (;;) {
    pollfd wait{fd, events, 0};
    int ready = ::poll(&wait, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    revents = wait.revents;
    return ready;
  }
}

}  // namespace

// shutdown() ends every wait: nothing else is needed.
struct StreamSocket::Waking {};

StreamSocket::StreamSocket(std::intptr_t socket, std::unique_ptr<Waking> waking)
    : socket_(socket), waking_(std::move(waking)) {}

StreamSocket::Connect StreamSocket::ConnectLoopback(int port, Clock::time_point deadline,
                                                    std::unique_ptr<StreamSocket>& socket,
                                                    std::string& error) {
  socket.reset();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return Connect::kError;
  }
  std::unique_ptr<StreamSocket> made(new StreamSocket(fd, nullptr));
  sockaddr_in address = LoopbackSockaddr(static_cast<std::uint16_t>(port));
  int failure = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failure = errno;
    if (failure == EINPROGRESS || failure == EINTR) {
      short revents = 0;
      int ready = WaitFor(fd, POLLOUT, deadline, revents);
      if (ready == 0) {
        error = "connecting to 127.0.0.1:" + std::to_string(port) + " took too long";
        return Connect::kTimedOut;
      }
      socklen_t length = sizeof failure;
      if (ready < 0) {
        failure = errno;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) {
        failure = errno;
      }
    }
  }
  if (failure != 0) {
    error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(failure);
    return failure == ECONNREFUSED ? Connect::kRefused : Connect::kError;
  }
  // Small messages go out at once; several requests in flight would otherwise wait for each
  // other's acknowledgements. A failure only costs time.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  socket = std::move(made);
  return Connect::kOk;
}

StreamSocket::~StreamSocket() {
  ::close(static_cast<int>(socket_));
}

bool StreamSocket::SendFrame(std::string_view message, Clock::time_point deadline,
                             std::string& error) {
  std::string frame;
  if (!EncodeFrame(message, frame)) {
    error = "the message is longer than 1 MiB";
    return false;
  }
  const int fd = static_cast<int>(socket_);
  std::size_t done = 0;
  while (done < frame.size()) {
    ssize_t sent = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      short revents = 0;
      int ready = WaitFor(fd, POLLOUT, deadline, revents);
      if (ready > 0) continue;
      error = ready == 0 ? "the agent took no message for too long" : std::strerror(errno);
      return false;
    }
    error = std::strerror(sent < 0 ? errno : EPIPE);
    return false;
  }
  return true;
}

StreamSocket::Receive StreamSocket::ReceiveSome(FrameDecoder& decoder, Clock::time_point deadline,
                                                std::string& error) {
  const int fd = static_cast<int>(socket_);
  for (;;) {
    short revents = 0;
    int ready = WaitFor(fd, POLLIN, deadline, revents);
    if (ready == 0) return Receive::kTimedOut;
    if (ready < 0) {
      error = std::strerror(errno);
      return Receive::kError;
    }
    char chunk[64 * 1024];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      decoder.Append(chunk, static_cast<std::size_t>(got));
      return Receive::kData;
    }
    if (got == 0) return Receive::kClosed;
    const int failure = errno;
    if (failure == EINTR || failure == EAGAIN || failure == EWOULDBLOCK) continue;
    error = std::strerror(failure);
    return failure == ECONNRESET || failure == EPIPE ? Receive::kClosed : Receive::kError;
  }
}

bool StreamSocket::PeerHasClosed() const {
  pollfd check{static_cast<int>(socket_), POLLRDHUP, 0};
  if (::poll(&check, 1, 0) <= 0) return false;
  return (check.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void StreamSocket::Shutdown() {
  ::shutdown(static_cast<int>(socket_), SHUT_RDWR);
}

}  // namespace tarvo::connect::detail
