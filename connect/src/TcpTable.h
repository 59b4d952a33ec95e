// Rows of the kernel's TCP socket table and the rules that find a socket's owner among them.
// Addresses are kept in IPv6 form (IPv4 as ::ffff:a.b.c.d) so that rows of both tables compare.
// On Linux the rows come from netlink socket diagnostics or /proc/net/tcp{,6} (posix/SockDiag).
// Shared with the agent components, whose owner checks follow the same rules. The conversions
// from and to the system's socket addresses have one body per operating system
// (posix/SocketAddress.cpp, win32/SocketAddress.cpp).
// Thread-safety: values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

// The system's socket addresses, declared by its socket headers.
struct sockaddr_storage;
struct sockaddr_in;

namespace tarvo::connect::detail {

struct Endpoint {
  std::array<std::uint8_t, 16> address{};  // network byte order
  std::uint16_t port = 0;                  // host byte order

  static Endpoint Ipv4(const std::uint8_t bytes[4], std::uint16_t port);
  static Endpoint Loopback(std::uint16_t port);  // 127.0.0.1
  bool operator==(const Endpoint& other) const {
    return address == other.address && port == other.port;
  }
  bool operator!=(const Endpoint& other) const { return !(*this == other); }
  bool IsIpv4() const;
  bool IsWildcard() const;  // 0.0.0.0 or ::
};

// An IPv4 or IPv6 socket address as an endpoint. False for other families.
bool EndpointFromSockaddr(const sockaddr_storage& address, Endpoint& endpoint);
// The socket address of Endpoint::Loopback(port), to connect to or listen on.
sockaddr_in LoopbackSockaddr(std::uint16_t port);

// The kernel's TCP state numbers, as netlink and /proc report them.
constexpr int kTcpEstablished = 1;
constexpr int kTcpListen = 10;

struct TcpRow {
  Endpoint local;
  Endpoint remote;
  int state = 0;
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;  // 0: no socket file (not accepted yet, or gone): owner not known
};

// One data line of /proc/net/tcp (ipv6 false) or /proc/net/tcp6 (ipv6 true):
//   sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
// whose addresses are words of network-order bytes printed as host-order hex. False for the
// heading and for lines of another shape.
bool ParseProcNetTcpLine(std::string_view line, bool ipv6, TcpRow& row);
void ParseProcNetTcp(std::string_view text, bool ipv6, std::vector<TcpRow>& rows);

enum class Owner { kKnown, kNobody, kUnknown };

// The owner of the ESTABLISHED socket whose own end is local and whose peer is remote: kNobody
// when no row matches, kUnknown when a matching row has no socket file or the rows disagree.
Owner OwnerOfConnection(const std::vector<TcpRow>& rows, const Endpoint& local,
                        const Endpoint& remote, std::uint32_t& uid);
// The owner of the listening sockets that would take a connection to target: LISTEN rows on its
// port at its address or at a wildcard address that covers it. Same answers.
Owner OwnerOfListener(const std::vector<TcpRow>& rows, const Endpoint& target, std::uint32_t& uid);

}  // namespace tarvo::connect::detail
