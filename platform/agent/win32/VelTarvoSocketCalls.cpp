// Windows bodies of the portable code's socket operations (src/VelTarvoSocketCalls.h): Winsock 2
// through the framework's Windows table. A SOCKET is held as an int (the system keeps its values
// within 32 bits); sockets are made not inherited (WSA_FLAG_NO_HANDLE_INHERIT) and non-blocking.
#include "src/VelTarvoSocketCalls.h"

#include <cstdint>
#include <mutex>

#include "TcpTable.h"
#include "win32/VelTarvoWin32Calls.h"

namespace {

SOCKET AsSocket(int socket) {
  return static_cast<SOCKET>(static_cast<unsigned int>(socket));
}

// A SOCKET as the portable code holds it; -1 for none, or for one whose value does not fit.
int FromSocket(SOCKET socket) {
  if (socket == INVALID_SOCKET || socket > static_cast<SOCKET>(INT32_MAX)) return -1;
  return static_cast<int>(socket);
}

// A new TCP socket over IPv4, non-blocking, not inherited; -1 with the system's error.
int NewSocket(int& error) {
  if (!VelTarvoStartWinsock(error)) return -1;
  const QorWin32Calls& w = QorWin32();
  const SOCKET made =
      w.WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (made == INVALID_SOCKET) {
    error = w.WSAGetLastError();
    return -1;
  }
  u_long nonBlocking = 1;
  const int socket = FromSocket(made);
  if (socket < 0 || w.ioctlsocket(made, FIONBIO, &nonBlocking) != 0) {
    error = socket < 0 ? WSAEMFILE : w.WSAGetLastError();
    w.closesocket(made);
    return -1;
  }
  return socket;
}

}  // namespace

bool VelTarvoStartWinsock(int& error) {
  static std::mutex mutex;
  static bool started = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (started) return true;
  WSADATA data{};
  error = QorWin32().WSAStartup(MAKEWORD(2, 2), &data);
  started = error == 0;
  return started;
}

int VelTarvoLastSocketError() {
  return QorWin32().WSAGetLastError();
}

std::string VelTarvoSocketErrorText(int error) {
  return qor_win32::ErrorText(static_cast<DWORD>(error));
}

void VelTarvoCloseSocket(int socket) {
  if (socket >= 0) QorWin32().closesocket(AsSocket(socket));
}

VelTarvoSocketStep VelTarvoRecvNow(int socket, char* data, std::size_t length, std::size_t& moved) {
  moved = 0;
  const QorWin32Calls& w = QorWin32();
  const int want =
      length > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
  const int n = w.recv(AsSocket(socket), data, want, 0);
  if (n > 0) {
    moved = static_cast<std::size_t>(n);
    return VelTarvoSocketStep::kMoved;
  }
  if (n == 0) return VelTarvoSocketStep::kEnd;
  const int error = w.WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return VelTarvoSocketStep::kNothingNow;
  // The peer's reset, or a socket this side has shut down, ends the stream as a failure.
  return VelTarvoSocketStep::kFailed;
}

VelTarvoSocketStep VelTarvoSendNow(int socket, const char* data, std::size_t length,
                                   std::size_t& moved) {
  moved = 0;
  const QorWin32Calls& w = QorWin32();
  const int want =
      length > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
  // Winsock raises no signal for a closed peer: the send fails.
  const int n = w.send(AsSocket(socket), data, want, 0);
  if (n > 0) {
    moved = static_cast<std::size_t>(n);
    return VelTarvoSocketStep::kMoved;
  }
  if (n < 0 && w.WSAGetLastError() == WSAEWOULDBLOCK) return VelTarvoSocketStep::kNothingNow;
  return VelTarvoSocketStep::kFailed;
}

void VelTarvoShutdownSocket(int socket) {
  if (socket >= 0) QorWin32().shutdown(AsSocket(socket), SD_BOTH);
}

bool VelTarvoShutdownEndsWaits() {
  // A shutdown does not end a WSAPoll or select on the socket; the waits watch a signal too.
  return false;
}

void VelTarvoSendPromptly(int socket) {
  const BOOL on = TRUE;
  QorWin32().setsockopt(AsSocket(socket), IPPROTO_TCP, TCP_NODELAY,
                        reinterpret_cast<const char*>(&on), sizeof on);
}

VelTarvoAcceptStep VelTarvoAcceptNow(int listening, VelTarvoSocket& accepted, int& error) {
  error = 0;
  const QorWin32Calls& w = QorWin32();
  const SOCKET made = w.accept(AsSocket(listening), nullptr, nullptr);
  if (made == INVALID_SOCKET) {
    error = w.WSAGetLastError();
    switch (error) {
      case WSAEWOULDBLOCK:
        return VelTarvoAcceptStep::kNoneWaiting;
      case WSAECONNRESET:
      case WSAEINTR:
        return VelTarvoAcceptStep::kGoneAway;
      case WSAEMFILE:
      case WSAENOBUFS:
      case WSAENETDOWN:
        return VelTarvoAcceptStep::kShortOf;
      default:
        return VelTarvoAcceptStep::kBroken;
    }
  }
  // An accepted socket takes the listening one's non-blocking mode; that it is not inherited is
  // made sure of here (the listener's flag does not pass on).
  const int socket = FromSocket(made);
  if (socket < 0) {
    w.closesocket(made);
    error = WSAEMFILE;
    return VelTarvoAcceptStep::kShortOf;
  }
  w.SetHandleInformation(reinterpret_cast<HANDLE>(made), HANDLE_FLAG_INHERIT, 0);
  u_long nonBlocking = 1;
  w.ioctlsocket(made, FIONBIO, &nonBlocking);
  accepted.Reset(socket);
  return VelTarvoAcceptStep::kAccepted;
}

VelTarvoListenStep VelTarvoListenOnLoopback(int port, VelTarvoSocket& listening, int& error) {
  error = 0;
  VelTarvoSocket made(NewSocket(error));
  if (!made.IsValid()) return VelTarvoListenStep::kFailed;
  const QorWin32Calls& w = QorWin32();
  const SOCKET socket = AsSocket(made.Get());
  // The port is this socket's alone: no other socket, of any user, may bind it as well and take
  // the agent's connections (Windows would let a second socket with SO_REUSEADDR do so).
  const BOOL on = TRUE;
  if (w.setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
    error = w.WSAGetLastError();
    return VelTarvoListenStep::kFailed;
  }
  sockaddr_in address = tarvo::connect::detail::LoopbackSockaddr(static_cast<std::uint16_t>(port));
  if (w.bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      w.listen(socket, SOMAXCONN) != 0) {
    error = w.WSAGetLastError();
    return error == WSAEADDRINUSE || error == WSAEACCES ? VelTarvoListenStep::kPortTaken
                                                        : VelTarvoListenStep::kFailed;
  }
  listening = std::move(made);
  return VelTarvoListenStep::kListening;
}

bool VelTarvoBeginLoopbackConnect(int port, VelTarvoSocket& socket, bool& connected, int& error) {
  connected = false;
  error = 0;
  socket.Reset(NewSocket(error));
  if (!socket.IsValid()) return false;
  const QorWin32Calls& w = QorWin32();
  sockaddr_in address = tarvo::connect::detail::LoopbackSockaddr(static_cast<std::uint16_t>(port));
  if (w.connect(AsSocket(socket.Get()), reinterpret_cast<sockaddr*>(&address), sizeof address) ==
      0) {
    connected = true;
    return true;
  }
  error = w.WSAGetLastError();
  if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) {
    error = 0;
    return true;
  }
  socket.Reset();
  return false;
}

int VelTarvoConnectOutcome(int socket) {
  int error = 0;
  int length = sizeof error;
  const QorWin32Calls& w = QorWin32();
  if (w.getsockopt(AsSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0) {
    error = w.WSAGetLastError();
  }
  return error;
}

int VelTarvoTimedOutError() {
  return WSAETIMEDOUT;
}

int VelTarvoWaitFailedError() {
  return WSAENOTSOCK;
}

bool VelTarvoWaitSocket(int socket, VelTarvoWaitFor what, int wake, int timeoutMs,
                        VelTarvoSocketReport& report, bool& woken) {
  report = VelTarvoSocketReport();
  woken = false;
  WSAPOLLFD fds[2] = {};
  fds[0].fd = AsSocket(socket);
  fds[0].events = what == VelTarvoWaitFor::kRead ? POLLRDNORM : POLLWRNORM;
  fds[1].fd = AsSocket(wake);
  fds[1].events = POLLRDNORM;
  const ULONG count = wake >= 0 ? 2 : 1;
  if (QorWin32().WSAPoll(fds, count, timeoutMs < 0 ? -1 : timeoutMs) < 0) return false;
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
  // A connected loopback pair: WSAPoll waits on sockets only. The listener that makes it takes
  // one connection on a port of the system's choosing and is closed at once; the connection it
  // accepts must be the one this side made (its address and port), so no other program that
  // connects meanwhile becomes the signal's writer.
  error = 0;
  const QorWin32Calls& w = QorWin32();
  VelTarvoSocket listening(NewSocket(error));
  if (!listening.IsValid()) return false;
  const SOCKET listen = AsSocket(listening.Get());
  const BOOL on = TRUE;
  sockaddr_in address = tarvo::connect::detail::LoopbackSockaddr(0);
  int length = sizeof address;
  if (w.setsockopt(listen, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0 ||
      w.bind(listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      w.listen(listen, 1) != 0 ||
      w.getsockname(listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = w.WSAGetLastError();
    return false;
  }
  VelTarvoSocket writer(NewSocket(error));
  if (!writer.IsValid()) return false;
  if (w.connect(AsSocket(writer.Get()), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 &&
      w.WSAGetLastError() != WSAEWOULDBLOCK) {
    error = w.WSAGetLastError();
    return false;
  }
  sockaddr_in mine{};
  int mineLength = sizeof mine;
  for (int attempt = 0; attempt < 8; ++attempt) {
    WSAPOLLFD ready = {};
    ready.fd = listen;
    ready.events = POLLRDNORM;
    if (w.WSAPoll(&ready, 1, 2000) <= 0) {
      error = WSAETIMEDOUT;
      return false;
    }
    sockaddr_in peer{};
    int peerLength = sizeof peer;
    const SOCKET made = w.accept(listen, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (made == INVALID_SOCKET) continue;
    VelTarvoSocket reader(FromSocket(made));
    if (!reader.IsValid()) {
      w.closesocket(made);
      continue;
    }
    if (w.getsockname(AsSocket(writer.Get()), reinterpret_cast<sockaddr*>(&mine), &mineLength) !=
            0 ||
        peer.sin_port != mine.sin_port || peer.sin_addr.s_addr != mine.sin_addr.s_addr) {
      continue;  // someone else's connection: closed, and the wait goes on
    }
    w.SetHandleInformation(reinterpret_cast<HANDLE>(made), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    w.ioctlsocket(made, FIONBIO, &nonBlocking);
    VelTarvoSendPromptly(writer.Get());
    readEnd_ = std::move(reader);
    writeEnd_ = std::move(writer);
    return true;
  }
  error = WSAECONNREFUSED;
  return false;
}

void VelTarvoWakeSignal::Signal() {
  if (!writeEnd_.IsValid()) return;
  const char one = 1;
  QorWin32().send(AsSocket(writeEnd_.Get()), &one, 1, 0);
}

void VelTarvoWakeSignal::Take() {
  if (!readEnd_.IsValid()) return;
  char drained[256];
  while (QorWin32().recv(AsSocket(readEnd_.Get()), drained, sizeof drained, 0) > 0) {
  }
}
