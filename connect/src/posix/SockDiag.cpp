// TCP socket-table queries through netlink socket diagnostics and /proc/net/tcp{,6}.
#include "posix/SockDiag.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Deadline.h"

namespace tarvo::connect::detail {
namespace {

// Bounds the wait for one whole exchange, not each poll. A dump makes two exchanges, one for each
// family, so it can wait about 2 seconds.
constexpr auto kDiagTimeout = std::chrono::milliseconds(1000);
constexpr std::size_t kDiagBufferBytes = 32 * 1024;
// A file that grows past this is refused whole, since a table cut short would look as if the
// sockets left out did not exist.
constexpr std::size_t kMostProcFileBytes = 64 * 1024 * 1024;
// Each query has a netlink socket of its own, so a fixed sequence number tells its answers from
// nothing else.
constexpr std::uint32_t kSequence = 0x7a72;

// Sent as one netlink message straight from memory, so the body must follow the header directly.
struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// A descriptor of a query, closed through the query's table.
class Descriptor {
 public:
  // Takes ownership of fd, which may be negative after a failed call; the destructor then closes
  // nothing.
  Descriptor(const SocketTableCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) calls_.close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  // Borrowed: the table must outlive this object.
  const SocketTableCalls& calls_;
  int fd_;
};

// Flags of 0 ask for one exact socket, NLM_F_DUMP for a list. States is a mask with bit n set for
// state n.
DiagRequest MakeRequest(int family, std::uint16_t flags, std::uint32_t states) {
  DiagRequest request;
  std::memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  request.header.nlmsg_seq = kSequence;
  request.body.sdiag_family = static_cast<std::uint8_t>(family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = states;
  // Tells the kernel not to compare socket cookies; the zeros left by memset would be taken as a
  // cookie to match.
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

void PutAddress(const Endpoint& endpoint, int family, __be32 out[4]) {
  if (family == AF_INET) {
    std::memcpy(out, endpoint.address.data() + 12, 4);
  } else {
    std::memcpy(out, endpoint.address.data(), 16);
  }
}

// The way back from PutAddress, with the port turned to host order. Returns false for a family
// other than IPv4 and IPv6.
bool EndpointOf(int family, const __be32 address[4], __be16 port, Endpoint& out) {
  if (family == AF_INET) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, address, 4);
    out = Endpoint::Ipv4(bytes, ntohs(port));
    return true;
  }
  if (family == AF_INET6) {
    std::memcpy(out.address.data(), address, 16);
    out.port = ntohs(port);
    return true;
  }
  return false;
}

// On false the row may be half filled, so the caller must drop it.
bool RowOf(const inet_diag_msg& message, TcpRow& row) {
  if (!EndpointOf(message.idiag_family, message.id.idiag_src, message.id.idiag_sport, row.local) ||
      !EndpointOf(message.idiag_family, message.id.idiag_dst, message.id.idiag_dport, row.remote)) {
    return false;
  }
  row.state = message.idiag_state;
  row.uid = message.idiag_uid;
  row.inode = message.idiag_inode;
  return true;
}

// Sends one request and gathers the rows of its answer: kNotFound when the kernel answered with
// an error (ENOENT for an exact lookup that matched nothing), kUnavailable when it could not be
// asked or did not answer in time.
DiagAnswer Exchange(const SocketTableCalls& calls, const DiagRequest& request,
                    std::vector<TcpRow>& rows) {
  // The socket is non-blocking so that only poll waits, and poll is held to the deadline. The
  // Descriptor closes it on every return below.
  Descriptor socket(calls, calls.socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                        NETLINK_SOCK_DIAG));
  if (socket.Get() < 0) return DiagAnswer::kUnavailable;
  sockaddr_nl kernel;
  std::memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = calls.sendTo(socket.Get(), &request, sizeof request, 0,
                        reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof request)) return DiagAnswer::kUnavailable;

  // Elements of 8 bytes (32768 / 8 = 4096 of them) give the buffer the alignment that the nlmsghdr
  // casts below need.
  std::vector<std::uint64_t> storage(kDiagBufferBytes / sizeof(std::uint64_t));
  char* buffer = reinterpret_cast<char*>(storage.data());
  const Clock::time_point deadline = DeadlineIn(kDiagTimeout);
  for (;;) {
    pollfd wait{socket.Get(), POLLIN, 0};
    int ready = calls.poll(&wait, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return DiagAnswer::kUnavailable;
    ssize_t got = calls.recv(socket.Get(), buffer, kDiagBufferBytes, MSG_DONTWAIT);
    // Nothing was there after all, or a signal came: poll again with the time that is left.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return DiagAnswer::kUnavailable;
    const std::size_t total = static_cast<std::size_t>(got);
    // One datagram can carry several messages, and a dump can span several datagrams, so the outer
    // loop goes on until an end marker, an error or a single answer.
    for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= total;) {
      const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer + offset);
      // Checked before the offset moves: a length of 0 would loop forever on the same header, and
      // one beyond the received bytes would read past them.
      if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > total - offset) {
        return DiagAnswer::kUnavailable;
      }
      // Messages start on 4-byte boundaries, so a length of 73 advances by 76. Moving on here lets
      // the continue statements below skip a message.
      offset += NLMSG_ALIGN(header->nlmsg_len);
      if (header->nlmsg_seq != kSequence) continue;
      // A dump that matched nothing also ends here, with no rows and kFound.
      if (header->nlmsg_type == NLMSG_DONE) return DiagAnswer::kFound;
      if (header->nlmsg_type == NLMSG_ERROR) return DiagAnswer::kNotFound;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return DiagAnswer::kUnavailable;
      inet_diag_msg message;
      std::memcpy(&message, NLMSG_DATA(header), sizeof message);
      TcpRow row;
      // A row of another family is left out without failing the exchange; an exact lookup then
      // sees no row and reports kNotFound.
      if (RowOf(message, row)) rows.push_back(row);
      // An exact lookup answers with one message and no end marker.
      if (!(header->nlmsg_flags & NLM_F_MULTI)) return DiagAnswer::kFound;
    }
  }
}

// /proc files report a size of 0 but read to their end.
bool ReadProcFile(const SocketTableCalls& calls, const char* path, std::string& text) {
  Descriptor file(calls, calls.open(path, O_RDONLY | O_CLOEXEC, 0));
  if (file.Get() < 0) return false;
  // The caller reuses one string for both files.
  text.clear();
  char chunk[64 * 1024];
  for (;;) {
    ssize_t got = calls.read(file.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (text.size() + static_cast<std::size_t>(got) > kMostProcFileBytes) return false;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// Query is getsockname or getpeername, which share this signature.
bool EndpointOfAddress(int fd, int (*query)(int, sockaddr*, socklen_t*), Endpoint& endpoint) {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  std::memset(&address, 0, sizeof address);
  return query(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         EndpointFromSockaddr(address, endpoint);
}

}  // namespace

const SocketTableCalls& LibcSocketTableCalls() {
  static constexpr SocketTableCalls calls = [] {
    SocketTableCalls c{};  // each entry by its name
    c.socket = ::socket;
    c.sendTo = ::sendto;
    c.recv = ::recv;
    c.poll = ::poll;
    c.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
    c.read = ::read;
    c.close = ::close;
    c.getSockName = ::getsockname;
    c.getPeerName = ::getpeername;
    return c;
  }();
  return calls;
}

DiagAnswer SockDiagLookup(const SocketTableCalls& calls, const Endpoint& local,
                          const Endpoint& remote, TcpRow& row) {
  // IPv4 is asked only when both ends are IPv4; a mixed pair goes out as IPv6 with all 16 bytes of
  // each address.
  const int family = local.IsIpv4() && remote.IsIpv4() ? AF_INET : AF_INET6;
  DiagRequest request = MakeRequest(family, 0, ~0u);
  request.body.id.idiag_sport = htons(local.port);
  request.body.id.idiag_dport = htons(remote.port);
  PutAddress(local, family, request.body.id.idiag_src);
  PutAddress(remote, family, request.body.id.idiag_dst);
  std::vector<TcpRow> rows;
  DiagAnswer answer = Exchange(calls, request, rows);
  if (answer != DiagAnswer::kFound) return answer;
  // Only a single row is an exact answer. The caller's row is left untouched otherwise.
  if (rows.size() != 1) return DiagAnswer::kNotFound;
  row = rows.front();
  return DiagAnswer::kFound;
}

// Both families must answer, because an IPv6 listener can also take IPv4 connections. Rows are
// gathered aside first, so a failure in the second family leaves the caller's vector as it was.
bool SockDiagDump(const SocketTableCalls& calls, std::uint32_t states, std::vector<TcpRow>& rows) {
  std::vector<TcpRow> found;
  for (int family : {AF_INET, AF_INET6}) {
    if (Exchange(calls, MakeRequest(family, NLM_F_DUMP, states), found) != DiagAnswer::kFound) {
      return false;
    }
  }
  rows.insert(rows.end(), found.begin(), found.end());
  return true;
}

// One readable file is enough, as a kernel without IPv6 has no tcp6. Rows are appended to what the
// vector already holds.
bool ProcNetTcpRows(const SocketTableCalls& calls, std::vector<TcpRow>& rows) {
  bool any = false;
  std::string text;
  for (bool ipv6 : {false, true}) {
    if (ReadProcFile(calls, ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", text)) {
      ParseProcNetTcp(text, ipv6, rows);
      any = true;
    }
  }
  return any;
}

// Fails for a socket that is not connected, since it has no peer name; local may already be set by
// then.
bool SocketEndpoints(const SocketTableCalls& calls, int fd, Endpoint& local, Endpoint& peer) {
  return EndpointOfAddress(fd, calls.getSockName, local) &&
         EndpointOfAddress(fd, calls.getPeerName, peer);
}

}  // namespace tarvo::connect::detail
