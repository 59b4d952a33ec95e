// RawClient over plain POSIX sockets.
#include "support/raw_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/loopback.h"

namespace test_support {

// The connection's state is the one descriptor fd_: Connect sets it, the sends and reads use it,
// and -1 means there is none, so Close can be called repeatedly. Framing and deadlines come from
// the loopback helpers, while the checks for silence and for a close call recv themselves.
bool RawClient::Connect(int port, const char* address) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  const sockaddr_in in4 = LoopbackAddress(port, address);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&in4), sizeof in4) != 0) {
    Close();
    return false;
  }
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

bool RawClient::SendBytes(std::string_view bytes) {
  return SendAll(fd_, bytes);
}

bool RawClient::SendFrame(std::string_view payload) {
  return SendBytes(Frame(payload));
}

bool RawClient::ReadFrame(std::string& payload, std::chrono::milliseconds timeout) {
  // The qualified name is needed because this member hides the free function. The limit is
  // 16777216 bytes.
  return test_support::ReadFrame(fd_, payload, DeadlineIn(timeout), 16u << 20);
}

bool RawClient::WaitForClose(std::chrono::milliseconds timeout) {
  if (!WaitReadable(fd_, DeadlineIn(timeout))) return false;
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // A byte of data gives n == 1 and so false, and that byte is consumed.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool RawClient::ReceivesNothing(std::chrono::milliseconds timeout) {
  pollfd one = {fd_, POLLIN, 0};
  if (::poll(&one, 1, static_cast<int>(timeout.count())) == 0) return true;
  char byte;
  // poll also wakes for the end of the stream or an error, which bring no bytes, so recv decides.
  return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
}

bool RawClient::FinishSending() {
  return fd_ >= 0 && ::shutdown(fd_, SHUT_WR) == 0;
}

void RawClient::HangUp() {
  if (fd_ < 0) return;
  // Linger on with zero seconds is what turns the close into a reset, so it must be set before
  // Close.
  linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close();
}

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace test_support
