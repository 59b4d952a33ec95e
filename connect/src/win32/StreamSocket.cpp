// Windows body of the loopback TCP stream with framed messages (see StreamSocket.h): a Winsock 2
// socket, not inherited by child processes, whose network events signal an event object
// (WSAEventSelect, which also makes it non-blocking); every wait also watches an event that
// Shutdown sets, since shutting a socket down does not end a wait on it here.
#include "StreamSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "TcpTable.h"
#include "win32/Text.h"
#include "win32/Winsock.h"

namespace tarvo::connect::detail {
namespace {

enum class Woken { kReady, kTimedOut, kShutDown, kFailed };

// Waits until the socket reports one of its network events, Shutdown is called, or the deadline
// passes. The events that came are in events (their error codes too); kFailed leaves the reason
// in GetLastError.
Woken WaitFor(SOCKET socket, WSAEVENT network, HANDLE shutdown, Clock::time_point deadline,
              WSANETWORKEVENTS& events) {
  const HANDLE both[2] = {shutdown, network};
  const DWORD woken =
      ::WaitForMultipleObjects(2, both, FALSE, static_cast<DWORD>(MillisecondsLeft(deadline)));
  if (woken == WAIT_OBJECT_0) return Woken::kShutDown;
  if (woken == WAIT_TIMEOUT) return Woken::kTimedOut;
  if (woken != WAIT_OBJECT_0 + 1) return Woken::kFailed;
  // Tells which events came and resets the event object for the next wait.
  if (::WSAEnumNetworkEvents(socket, network, &events) != 0) {
    ::SetLastError(static_cast<DWORD>(::WSAGetLastError()));
    return Woken::kFailed;
  }
  return Woken::kReady;
}

std::string Why(int error) {
  return SystemErrorText(static_cast<DWORD>(error));
}

SOCKET Of(std::intptr_t socket) {
  return static_cast<SOCKET>(socket);
}

}  // namespace

struct StreamSocket::Waking {
  WSAEVENT network = WSA_INVALID_EVENT;  // signalled by the socket's network events
  HANDLE shutdown = nullptr;             // set by Shutdown, never reset
  ~Waking() {
    if (network != WSA_INVALID_EVENT) ::WSACloseEvent(network);
    if (shutdown != nullptr) ::CloseHandle(shutdown);
  }
  bool IsShutDown() const { return ::WaitForSingleObject(shutdown, 0) == WAIT_OBJECT_0; }
};

StreamSocket::StreamSocket(std::intptr_t socket, std::unique_ptr<Waking> waking)
    : socket_(socket), waking_(std::move(waking)) {}

StreamSocket::Connect StreamSocket::ConnectLoopback(int port, Clock::time_point deadline,
                                                    std::unique_ptr<StreamSocket>& socket,
                                                    std::string& error) {
  socket.reset();
  if (!StartWinsock(error)) return Connect::kError;
  SOCKET made =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (made == INVALID_SOCKET) {
    error = "cannot make a socket: " + Why(::WSAGetLastError());
    return Connect::kError;
  }
  auto waking = std::make_unique<Waking>();
  waking->network = ::WSACreateEvent();
  waking->shutdown = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const WSAEVENT network = waking->network;
  const HANDLE shutdown = waking->shutdown;
  std::unique_ptr<StreamSocket> held(
      new StreamSocket(static_cast<std::intptr_t>(made), std::move(waking)));
  if (network == WSA_INVALID_EVENT || shutdown == nullptr ||
      ::WSAEventSelect(made, network, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) != 0) {
    error = "cannot make a socket: " + Why(static_cast<int>(::GetLastError()));
    return Connect::kError;
  }
  sockaddr_in address = LoopbackSockaddr(static_cast<std::uint16_t>(port));
  int failure = 0;
  if (::connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failure = ::WSAGetLastError();
    while (failure == WSAEWOULDBLOCK) {
      WSANETWORKEVENTS events{};
      const Woken woken = WaitFor(made, network, shutdown, deadline, events);
      if (woken == Woken::kTimedOut) {
        error = "connecting to 127.0.0.1:" + std::to_string(port) + " took too long";
        return Connect::kTimedOut;
      }
      if (woken != Woken::kReady) {
        failure = static_cast<int>(::GetLastError());
      } else if ((events.lNetworkEvents & FD_CONNECT) != 0) {
        failure = events.iErrorCode[FD_CONNECT_BIT];
      }
    }
  }
  if (failure != 0) {
    error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + Why(failure);
    return failure == WSAECONNREFUSED ? Connect::kRefused : Connect::kError;
  }
  // Small messages go out at once; a failure only costs time.
  BOOL on = TRUE;
  ::setsockopt(made, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  socket = std::move(held);
  return Connect::kOk;
}

StreamSocket::~StreamSocket() {
  ::closesocket(Of(socket_));
}

bool StreamSocket::SendFrame(std::string_view message, Clock::time_point deadline,
                             std::string& error) {
  std::string frame;
  if (!EncodeFrame(message, frame)) {
    error = "the message is longer than 1 MiB";
    return false;
  }
  const SOCKET socket = Of(socket_);
  std::size_t done = 0;
  while (done < frame.size()) {
    if (waking_->IsShutDown()) {
      error = "the connection is closed";
      return false;
    }
    const int sent = ::send(socket, frame.data() + done, static_cast<int>(frame.size() - done), 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const int failure = ::WSAGetLastError();
    if (sent < 0 && failure == WSAEWOULDBLOCK) {
      WSANETWORKEVENTS events{};
      switch (WaitFor(socket, waking_->network, waking_->shutdown, deadline, events)) {
        case Woken::kReady:
          continue;
        case Woken::kTimedOut:
          error = "the agent took no message for too long";
          return false;
        case Woken::kShutDown:
          error = "the connection is closed";
          return false;
        case Woken::kFailed:
          error = Why(static_cast<int>(::GetLastError()));
          return false;
      }
    }
    error = sent < 0 ? Why(failure) : "the connection is closed";
    return false;
  }
  return true;
}

StreamSocket::Receive StreamSocket::ReceiveSome(FrameDecoder& decoder, Clock::time_point deadline,
                                                std::string& error) {
  const SOCKET socket = Of(socket_);
  for (;;) {
    if (waking_->IsShutDown()) return Receive::kClosed;
    char chunk[64 * 1024];
    const int got = ::recv(socket, chunk, sizeof chunk, 0);
    if (got > 0) {
      decoder.Append(chunk, static_cast<std::size_t>(got));
      return Receive::kData;
    }
    if (got == 0) return Receive::kClosed;
    const int failure = ::WSAGetLastError();
    if (failure != WSAEWOULDBLOCK && failure != WSAEINTR) {
      error = Why(failure);
      return failure == WSAECONNRESET || failure == WSAECONNABORTED || failure == WSAESHUTDOWN
                 ? Receive::kClosed
                 : Receive::kError;
    }
    WSANETWORKEVENTS events{};
    switch (WaitFor(socket, waking_->network, waking_->shutdown, deadline, events)) {
      case Woken::kReady:
        break;  // read again: data, the peer's end, or a reset
      case Woken::kTimedOut:
        return Receive::kTimedOut;
      case Woken::kShutDown:
        return Receive::kClosed;
      case Woken::kFailed:
        error = Why(static_cast<int>(::GetLastError()));
        return Receive::kError;
    }
  }
}

// Winsock tells an ended peer only by reading: a reader that finds the end marks the connection
// as closed by the agent.
bool StreamSocket::PeerHasClosed() const {
  return false;
}

void StreamSocket::Shutdown() {
  ::SetEvent(waking_->shutdown);
  ::shutdown(Of(socket_), SD_BOTH);
}

}  // namespace tarvo::connect::detail
