// POSIX bodies of the portable code's socket operations (src/VelTarvoSocketCalls.h), through the
// system-call table.
#include "src/VelTarvoSocketCalls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "TcpTable.h"
#include "posix/VelTarvoSysCalls.h"

namespace {

// Accept errors after which a later accept can succeed: network errors passed on by accept for a
// connection that went wrong while queued.
bool IsPassingNetworkError(int error) {
  switch (error) {
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

int VelTarvoLastSocketError() {
  return errno;
}

std::string VelTarvoSocketErrorText(int error) {
  return std::strerror(error);
}

void VelTarvoCloseSocket(int socket) {
  QorFd closed(socket);
}

VelTarvoSocketStep VelTarvoRecvNow(int socket, char* data, std::size_t length, std::size_t& moved) {
  moved = 0;
  for (;;) {
    const ssize_t n = QorSys().Recv(socket, data, length, MSG_DONTWAIT);
    if (n > 0) {
      moved = static_cast<std::size_t>(n);
      return VelTarvoSocketStep::kMoved;
    }
    if (n == 0) return VelTarvoSocketStep::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return VelTarvoSocketStep::kNothingNow;
    return VelTarvoSocketStep::kFailed;
  }
}

VelTarvoSocketStep VelTarvoSendNow(int socket, const char* data, std::size_t length,
                                   std::size_t& moved) {
  moved = 0;
  for (;;) {
    const ssize_t n = QorSys().Send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      moved = static_cast<std::size_t>(n);
      return VelTarvoSocketStep::kMoved;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return VelTarvoSocketStep::kNothingNow;
    return VelTarvoSocketStep::kFailed;
  }
}

void VelTarvoShutdownSocket(int socket) {
  QorSys().Shutdown(socket, SHUT_RDWR);
}

bool VelTarvoShutdownEndsWaits() {
  return true;
}

void VelTarvoSendPromptly(int socket) {
  const int on = 1;
  QorSys().SetSockOpt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

VelTarvoAcceptStep VelTarvoAcceptNow(int listening, VelTarvoSocket& accepted, int& error) {
  error = 0;
  const int fd = QorSys().Accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) {
    accepted.Reset(fd);
    return VelTarvoAcceptStep::kAccepted;
  }
  error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) return VelTarvoAcceptStep::kNoneWaiting;
  if (error == EINTR || error == ECONNABORTED) return VelTarvoAcceptStep::kGoneAway;
  if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM ||
      IsPassingNetworkError(error)) {
    return VelTarvoAcceptStep::kShortOf;
  }
  return VelTarvoAcceptStep::kBroken;
}

VelTarvoListenStep VelTarvoListenOnLoopback(int port, VelTarvoSocket& listening, int& error) {
  const QorSysCalls& sys = QorSys();
  error = 0;
  QorFd fd(sys.Socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) {
    error = errno;
    return VelTarvoListenStep::kFailed;
  }
  // Lets a restarted listener take a port whose old connections linger in TIME_WAIT; a port that
  // another socket listens on stays refused.
  int on = 1;
  sys.SetSockOpt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = tarvo::connect::detail::LoopbackSockaddr(static_cast<std::uint16_t>(port));
  if (sys.Bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      sys.Listen(fd.Get(), SOMAXCONN) != 0) {
    error = errno;
    return error == EADDRINUSE || error == EACCES ? VelTarvoListenStep::kPortTaken
                                                  : VelTarvoListenStep::kFailed;
  }
  listening.Reset(fd.Release());
  return VelTarvoListenStep::kListening;
}

bool VelTarvoBeginLoopbackConnect(int port, VelTarvoSocket& socket, bool& connected, int& error) {
  const QorSysCalls& sys = QorSys();
  connected = false;
  error = 0;
  socket.Reset(sys.Socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.IsValid()) {
    error = errno;
    return false;
  }
  sockaddr_in address = tarvo::connect::detail::LoopbackSockaddr(static_cast<std::uint16_t>(port));
  if (sys.Connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    connected = true;
    return true;
  }
  error = errno;
  if (error == EINPROGRESS || error == EINTR) {
    error = 0;
    return true;
  }
  socket.Reset();
  return false;
}

int VelTarvoConnectOutcome(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (QorSys().GetSockOpt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  return error;
}

int VelTarvoTimedOutError() {
  return ETIMEDOUT;
}

int VelTarvoWaitFailedError() {
  return EIO;
}

bool VelTarvoWaitSocket(int socket, VelTarvoWaitFor what, int wake, int timeoutMs,
                        VelTarvoSocketReport& report, bool& woken) {
  report = VelTarvoSocketReport();
  woken = false;
  const short events = what == VelTarvoWaitFor::kRead ? POLLIN : POLLOUT;
  pollfd fds[2] = {{socket, events, 0}, {wake, POLLIN, 0}};
  const nfds_t count = wake >= 0 ? 2 : 1;
  if (QorSys().Poll(fds, count, timeoutMs) < 0) return errno == EINTR;
  if (count == 2 && fds[1].revents != 0) {
    woken = true;
  } else if (fds[0].revents & POLLNVAL) {
    report.invalid = true;
  } else if (fds[0].revents != 0) {
    report.ready = true;
  }
  return true;
}

bool VelTarvoWakeSignal::Open(int& error) {
  readEnd_.Reset(QorSys().EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  error = readEnd_.IsValid() ? 0 : errno;
  return readEnd_.IsValid();
}

void VelTarvoWakeSignal::Signal() {
  if (!readEnd_.IsValid()) return;
  const std::uint64_t one = 1;
  QorSys().Write(readEnd_.Get(), &one, sizeof one);
}

void VelTarvoWakeSignal::Take() {
  std::uint64_t count = 0;
  if (readEnd_.IsValid()) QorSys().Read(readEnd_.Get(), &count, sizeof count);
}
