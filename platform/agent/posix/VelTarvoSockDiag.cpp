// TCP socket-table queries: netlink socket diagnostics and /proc/net/tcp{,6}, through QorSys.
#include "posix/VelTarvoSockDiag.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "posix/QorFd.h"
#include "posix/VelTarvoSocketIo.h"
#include "posix/QorSysCalls.h"

namespace {

constexpr int kDiagTimeoutMs = 1000;
constexpr std::size_t kDiagBufferBytes = 32 * 1024;
constexpr std::size_t kMaxProcFileBytes = 64 * 1024 * 1024;

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

std::atomic<std::uint32_t> gSequence{1};

DiagRequest MakeRequest(int family, std::uint16_t flags, std::uint32_t states) {
  DiagRequest request;
  std::memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  request.header.nlmsg_seq = gSequence.fetch_add(1, std::memory_order_relaxed);
  request.body.sdiag_family = static_cast<std::uint8_t>(family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = states;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

void PutAddress(const VelTarvoTcpEndpoint& endpoint, int family, __be32 out[4]) {
  if (family == AF_INET) {
    std::memcpy(out, endpoint.address.data() + 12, 4);
  } else {
    std::memcpy(out, endpoint.address.data(), 16);
  }
}

bool RowFromMessage(const inet_diag_msg& message, VelTarvoTcpRow& row) {
  auto endpoint = [&message](const __be32 address[4], __be16 port, VelTarvoTcpEndpoint& out) {
    if (message.idiag_family == AF_INET) {
      std::uint8_t bytes[4];
      std::memcpy(bytes, address, 4);
      out = VelTarvoTcpEndpoint::FromIpv4(bytes, ntohs(port));
      return true;
    }
    if (message.idiag_family == AF_INET6) {
      std::memcpy(out.address.data(), address, 16);
      out.port = ntohs(port);
      return true;
    }
    return false;
  };
  if (!endpoint(message.id.idiag_src, message.id.idiag_sport, row.local)) return false;
  if (!endpoint(message.id.idiag_dst, message.id.idiag_dport, row.remote)) return false;
  row.state = message.idiag_state;
  row.uid = message.idiag_uid;
  row.inode = message.idiag_inode;
  return true;
}

// Sends one request and gathers the rows of its answer. kNotFound when the kernel answered with
// an error (ENOENT for an exact lookup that matched nothing); kUnavailable when it could not be
// asked or did not answer in time.
VelTarvoDiagAnswer Exchange(const DiagRequest& request, std::vector<VelTarvoTcpRow>& rows) {
  const QorSysCalls& sys = QorSys();
  QorFd fd(
      sys.Socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
  if (!fd.IsValid()) return VelTarvoDiagAnswer::kUnavailable;
  sockaddr_nl kernel;
  std::memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  if (sys.SendTo(fd.Get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return VelTarvoDiagAnswer::kUnavailable;
  }
  std::vector<std::uint64_t> storage(kDiagBufferBytes / sizeof(std::uint64_t));
  char* buffer = reinterpret_cast<char*>(storage.data());
  VelTarvoDeadline deadline = VelTarvoDeadline::In(kDiagTimeoutMs);
  for (;;) {
    short revents = 0;
    if (VelTarvoWaitFd(fd.Get(), POLLIN, -1, deadline, revents) != VelTarvoIoResult::kOk) {
      return VelTarvoDiagAnswer::kUnavailable;
    }
    ssize_t got = sys.Recv(fd.Get(), buffer, kDiagBufferBytes, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return VelTarvoDiagAnswer::kUnavailable;
    const std::size_t total = static_cast<std::size_t>(got);
    for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= total;) {
      nlmsghdr* header = reinterpret_cast<nlmsghdr*>(buffer + offset);
      if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > total - offset) {
        return VelTarvoDiagAnswer::kUnavailable;
      }
      offset += NLMSG_ALIGN(header->nlmsg_len);
      if (header->nlmsg_seq != request.header.nlmsg_seq) continue;
      if (header->nlmsg_type == NLMSG_DONE) return VelTarvoDiagAnswer::kFound;
      if (header->nlmsg_type == NLMSG_ERROR) return VelTarvoDiagAnswer::kNotFound;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return VelTarvoDiagAnswer::kUnavailable;
      }
      inet_diag_msg message;
      std::memcpy(&message, NLMSG_DATA(header), sizeof message);
      VelTarvoTcpRow row;
      if (RowFromMessage(message, row)) rows.push_back(row);
      // An exact lookup answers with one message and no end marker.
      if (!(header->nlmsg_flags & NLM_F_MULTI)) return VelTarvoDiagAnswer::kFound;
    }
  }
}

bool ReadWholeFile(const char* path, std::string& text) {
  const QorSysCalls& sys = QorSys();
  QorFd fd(sys.Open(path, O_RDONLY | O_CLOEXEC, 0));
  if (!fd.IsValid()) return false;
  text.clear();
  char chunk[64 * 1024];
  for (;;) {
    ssize_t got = sys.Read(fd.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (text.size() + static_cast<std::size_t>(got) > kMaxProcFileBytes) return false;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

VelTarvoDiagAnswer VelTarvoSockDiagLookup(const VelTarvoTcpEndpoint& local,
                                          const VelTarvoTcpEndpoint& remote, VelTarvoTcpRow& row) {
  int family = local.IsIpv4() && remote.IsIpv4() ? AF_INET : AF_INET6;
  DiagRequest request = MakeRequest(family, 0, ~0u);
  request.body.id.idiag_sport = htons(local.port);
  request.body.id.idiag_dport = htons(remote.port);
  PutAddress(local, family, request.body.id.idiag_src);
  PutAddress(remote, family, request.body.id.idiag_dst);
  std::vector<VelTarvoTcpRow> rows;
  VelTarvoDiagAnswer answer = Exchange(request, rows);
  if (answer != VelTarvoDiagAnswer::kFound) return answer;
  if (rows.size() != 1) return VelTarvoDiagAnswer::kNotFound;
  row = rows.front();
  return VelTarvoDiagAnswer::kFound;
}

bool VelTarvoSockDiagDump(std::uint32_t states, std::vector<VelTarvoTcpRow>& rows) {
  std::vector<VelTarvoTcpRow> found;
  for (int family : {AF_INET, AF_INET6}) {
    DiagRequest request = MakeRequest(family, NLM_F_DUMP, states);
    if (Exchange(request, found) != VelTarvoDiagAnswer::kFound) return false;
  }
  rows.insert(rows.end(), found.begin(), found.end());
  return true;
}

bool VelTarvoProcNetTcpRows(std::vector<VelTarvoTcpRow>& rows) {
  bool any = false;
  std::string text;
  if (ReadWholeFile("/proc/net/tcp", text)) {
    VelTarvoParseProcNetTcp(text, false, rows);
    any = true;
  }
  if (ReadWholeFile("/proc/net/tcp6", text)) {
    VelTarvoParseProcNetTcp(text, true, rows);
    any = true;
  }
  return any;
}
