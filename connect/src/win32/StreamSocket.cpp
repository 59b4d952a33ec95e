// Windows body of the loopback TCP stream with framed messages (see StreamSocket.h): a Winsock 2
// socket, not inherited by child processes, non-blocking, its waits done with select (which,
// unlike WSAPoll on older systems, reports a refused connect).
#include "StreamSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "TcpTable.h"
#include "win32/Text.h"
#include "win32/Winsock.h"

namespace tarvo::connect::detail {
namespace {

enum class Wait { kRead, kWrite, kConnect };

// Waits until socket is ready for what until the deadline: 1 ready, 0 timed out, -1 failed (the
// reason in WSAGetLastError). A connect that fails counts as ready; SO_ERROR tells the rest.
int WaitFor(SOCKET socket, Wait what, Clock::time_point deadline) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  const int left = MillisecondsLeft(deadline);
  timeval timeout{left / 1000, (left % 1000) * 1000};
  const bool reading = what == Wait::kRead;
  const int count = ::select(0, reading ? &ready : nullptr, reading ? nullptr : &ready,
                             what == Wait::kConnect ? &failed : nullptr, &timeout);
  if (count == SOCKET_ERROR) return -1;
  return count > 0 ? 1 : 0;
}

std::string Why(int error) {
  return SystemErrorText(static_cast<DWORD>(error));
}

SOCKET Of(std::intptr_t socket) {
  return static_cast<SOCKET>(socket);
}

}  // namespace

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
  std::unique_ptr<StreamSocket> held(new StreamSocket(static_cast<std::intptr_t>(made)));
  u_long nonBlocking = 1;
  if (::ioctlsocket(made, FIONBIO, &nonBlocking) != 0) {
    error = "cannot make a socket: " + Why(::WSAGetLastError());
    return Connect::kError;
  }
  sockaddr_in address = LoopbackSockaddr(static_cast<std::uint16_t>(port));
  int failure = 0;
  if (::connect(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failure = ::WSAGetLastError();
    if (failure == WSAEWOULDBLOCK) {
      const int ready = WaitFor(made, Wait::kConnect, deadline);
      if (ready == 0) {
        error = "connecting to 127.0.0.1:" + std::to_string(port) + " took too long";
        return Connect::kTimedOut;
      }
      int length = sizeof failure;
      if (ready < 0) {
        failure = ::WSAGetLastError();
      } else if (::getsockopt(made, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure),
                              &length) != 0) {
        failure = ::WSAGetLastError();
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
    const int sent = ::send(socket, frame.data() + done, static_cast<int>(frame.size() - done), 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const int failure = ::WSAGetLastError();
    if (sent < 0 && failure == WSAEWOULDBLOCK) {
      const int ready = WaitFor(socket, Wait::kWrite, deadline);
      if (ready > 0) continue;
      error = ready == 0 ? "the agent took no message for too long" : Why(::WSAGetLastError());
      return false;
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
    const int ready = WaitFor(socket, Wait::kRead, deadline);
    if (ready == 0) return Receive::kTimedOut;
    if (ready < 0) {
      const int failure = ::WSAGetLastError();
      error = Why(failure);
      // A socket shut down or closed under the wait ends it as a closed connection does.
      return failure == WSAENOTSOCK ? Receive::kClosed : Receive::kError;
    }
    char chunk[64 * 1024];
    const int got = ::recv(socket, chunk, sizeof chunk, 0);
    if (got > 0) {
      decoder.Append(chunk, static_cast<std::size_t>(got));
      return Receive::kData;
    }
    if (got == 0) return Receive::kClosed;
    const int failure = ::WSAGetLastError();
    if (failure == WSAEWOULDBLOCK || failure == WSAEINTR) continue;
    error = Why(failure);
    return failure == WSAECONNRESET || failure == WSAECONNABORTED || failure == WSAESHUTDOWN
               ? Receive::kClosed
               : Receive::kError;
  }
}

void StreamSocket::Shutdown() {
  ::shutdown(Of(socket_), SD_BOTH);
}

}  // namespace tarvo::connect::detail
