// Fuzzes the frame decoder of agent connections with arbitrary bytes, two ways:
//  1. the decoder itself (VelTarvoReadFrame) reading the bytes from a socket pair;
//  2. the real server connection over loopback: a client connects, sends the bytes and hangs up,
//     and the listener Reads until a Read fails.
// Both must give exactly the messages of a plain model of the framing (4-byte big-endian length,
// at most 1 MiB, then the payload; a zero length is an empty message), in order, and then fail:
// at a clean end, at a truncated header or payload, or at a length over the limit. A Read that
// waits for bytes that never come is caught by the fuzzer's timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "VelTarvoConnectionFactory.h"
#include "fuzz_check.h"
#include "src/VelTarvoSocketIo.h"

namespace {

constexpr std::size_t kMaxMessage = VelITarvoConnection::kMaxMessage;

// The messages the framing yields from bytes, up to the first point where a Read must fail.
std::vector<std::string> ModelMessages(std::string_view bytes) {
  std::vector<std::string> messages;
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                 (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (length > kMaxMessage || bytes.size() - at - 4 < length) break;
    messages.emplace_back(bytes.substr(at + 4, length));
    at += 4 + length;
  }
  return messages;
}

// Every byte to the reader, with the agent's own whole send; a failed send is fine (the reader
// may stop early).
void SendAll(int fd, std::string_view bytes) {
  VelTarvoSendAll(fd, bytes, -1, VelTarvoDeadline::Never());
}

void CheckDecoder(std::string_view bytes, const std::vector<std::string>& expected) {
  int pair[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  std::thread writer([&] {
    SendAll(pair[1], bytes);
    ::shutdown(pair[1], SHUT_WR);
  });
  for (const std::string& message : expected) {
    std::string got;
    bool consumed = false;
    FUZZ_CHECK(VelTarvoReadFrame(pair[0], got, -1, VelTarvoDeadline::In(10000), consumed) ==
               VelTarvoIoResult::kOk);
    FUZZ_CHECK(got == message);
  }
  std::string extra;
  bool consumed = false;
  const VelTarvoIoResult last =
      VelTarvoReadFrame(pair[0], extra, -1, VelTarvoDeadline::In(10000), consumed);
  FUZZ_CHECK(last == VelTarvoIoResult::kClosed || last == VelTarvoIoResult::kTruncated ||
             last == VelTarvoIoResult::kTooLong);
  ::shutdown(pair[0], SHUT_RDWR);  // lets a writer blocked on a full buffer finish
  writer.join();
  ::close(pair[0]);
  ::close(pair[1]);
}

// One listening connection for the whole run, with its port file in a private directory that
// goes with it at the end.
struct Listener {
  ~Listener() {
    if (connection) connection->CloseConnection();
    ::unlink((dir + "/vutengine.port").c_str());
    ::rmdir(dir.c_str());
  }
  VelITarvoConnection_var connection;
  std::string dir;
  int port = 0;
};

// Made on first use (the fuzz targets run on one thread).
Listener& TheListener() {
  static Listener listener;
  if (listener.connection) return listener;
  char dir[] = "/tmp/tarvo_fuzz_XXXXXX";
  FUZZ_CHECK(::mkdtemp(dir) != nullptr);
  listener.dir = dir;
  VelTarvoConnectionFactory* factory = VelTarvoConnectionFactory::GetConnectionFactory();
  FUZZ_CHECK(factory != nullptr);
  VelITarvoConnection* raw = nullptr;
  FUZZ_CHECK(factory->CreateConnectionObject("SOCKET", &raw) >= 0 && raw != nullptr);
  listener.connection = raw;
  raw->Release();
  VelTarvoConnectionFactory::DeleteConnectionFactory();
  int lowest = 20000;
  int highest = 40000;
  listener.connection->SetPortRange(lowest, highest);
  VelTarvoDirectoryHandle portFileDir;
  FUZZ_CHECK(
      VelTarvoDirectoryHandle::Open(dir, VelTarvoDirectoryHandle::Kind::kGiven, portFileDir) >= 0);
  FUZZ_CHECK(listener.connection->Connect("vutengine.port", portFileDir) >= 0);
  listener.port = listener.connection->GetPort();
  return listener;
}

// poll that goes on through signals (the fuzzer's timer interrupts system calls).
int PollFor(int fd, short events, int timeoutMs) {
  pollfd wait{fd, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

// A loopback client, connected before the listener accepts it: the listener checks the owner of
// an established connection, so the bytes (and the hang-up) come only once it has been accepted.
int ConnectClient(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (connected != 0 && errno == EINTR) {
    // The connection goes on in the background: wait for it and read its outcome.
    int error = 0;
    socklen_t length = sizeof error;
    connected = PollFor(fd, POLLOUT, 10000) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0
                    ? 0
                    : -1;
    errno = error;
  }
  if (connected != 0) {
    std::perror("connect to the listener");
    std::abort();
  }
  return fd;
}

void CheckConnection(std::string_view bytes, const std::vector<std::string>& expected) {
  Listener& listener = TheListener();
  const int fd = ConnectClient(listener.port);
  FUZZ_CHECK(listener.connection->Listen() >= 0);
  std::thread client([&] {
    SendAll(fd, bytes);  // the server may drop the client before everything is sent
    ::shutdown(fd, SHUT_WR);
    // The server drops the client after its failed Read: it closes its end, which this client
    // sees as the end of the stream (nothing is ever sent to it).
    char sink[16];
    FUZZ_CHECK(PollFor(fd, POLLIN, 10000) == 1);
    FUZZ_CHECK(::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0);
  });
  for (const std::string& message : expected) {
    QorUnicodeString got;
    FUZZ_CHECK(listener.connection->Read(got) >= 0);
    FUZZ_CHECK(got.str() == message);
  }
  QorUnicodeString extra;
  FUZZ_CHECK(listener.connection->Read(extra) < 0);
  FUZZ_CHECK(listener.connection->IsOpen());
  client.join();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = ModelMessages(bytes);
  CheckDecoder(bytes, expected);
  CheckConnection(bytes, expected);
  return 0;
}
