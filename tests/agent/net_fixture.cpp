// Helpers for the agent's socket, port-file and shared-memory tests.
#include "agent/net_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace nettest {

namespace {

sockaddr_in Loopback(int port, const char* address = "127.0.0.1") {
  sockaddr_in in4;
  std::memset(&in4, 0, sizeof in4);
  in4.sin_family = AF_INET;
  in4.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address, &in4.sin_addr);
  return in4;
}

int BoundPort(int fd) {
  sockaddr_in in4;
  socklen_t length = sizeof in4;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&in4), &length) != 0) return 0;
  return ntohs(in4.sin_port);
}

}  // namespace

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in4 = Loopback(0);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&in4), sizeof in4) == 0) port = BoundPort(fd);
  close(fd);
  return port;
}

bool CanBind(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in in4 = Loopback(port);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&in4), sizeof in4) == 0;
  bool listening = bound && listen(fd, 1) == 0;
  close(fd);
  return listening;
}

Listener::Listener(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in4 = Loopback(port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&in4), sizeof in4) == 0 && listen(fd_, 16) == 0) {
    port_ = BoundPort(fd_);
  }
}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

RawClient::~RawClient() {
  Close();
}

bool RawClient::Connect(int port, const char* address) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in4 = Loopback(port, address);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&in4), sizeof in4) != 0) {
    Close();
    return false;
  }
  int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

bool RawClient::SendBytes(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawClient::SendFrame(std::string_view payload) {
  return SendBytes(Frame(payload));
}

namespace {
// Reads exactly length bytes within the deadline.
bool ReadExact(int fd, char* buffer, std::size_t length,
               std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < length) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd one = {fd, POLLIN, 0};
    if (poll(&one, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = recv(fd, buffer + done, length - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

bool RawClient::ReadFrame(std::string& payload, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  unsigned char header[4];
  if (!ReadExact(fd_, reinterpret_cast<char*>(header), 4, deadline)) return false;
  std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                         (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (length > 16u * 1024 * 1024) return false;
  payload.assign(length, '\0');
  return ReadExact(fd_, payload.data(), length, deadline);
}

bool RawClient::WaitForClose(int timeoutMs) {
  pollfd one = {fd_, POLLIN, 0};
  if (poll(&one, 1, timeoutMs) <= 0) return false;
  char byte;
  ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool RawClient::ReceivesNothing(int timeoutMs) {
  pollfd one = {fd_, POLLIN, 0};
  if (poll(&one, 1, timeoutMs) == 0) return true;
  char byte;
  return recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
}

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string LengthHeader(std::uint32_t length) {
  std::string header(4, '\0');
  header[0] = static_cast<char>(length >> 24);
  header[1] = static_cast<char>(length >> 16);
  header[2] = static_cast<char>(length >> 8);
  header[3] = static_cast<char>(length);
  return header;
}

std::string Frame(std::string_view payload) {
  return LengthHeader(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace nettest
