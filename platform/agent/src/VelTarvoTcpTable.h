// Rows of the kernel's TCP socket table, and the rules that find a socket's owner among them.
// Addresses are kept in IPv6 form (IPv4 as ::ffff:a.b.c.d) so that rows of both tables compare.
// The rows come from netlink socket diagnostics or /proc/net/tcp{,6} (posix/VelTarvoSocketOwner).
// Thread-safety: values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

struct VelTarvoTcpEndpoint {
  std::array<std::uint8_t, 16> address{};  // network byte order
  std::uint16_t port = 0;                  // host byte order

  static VelTarvoTcpEndpoint FromIpv4(const std::uint8_t bytes[4], std::uint16_t port);
  bool operator==(const VelTarvoTcpEndpoint& other) const {
    return address == other.address && port == other.port;
  }
  bool operator!=(const VelTarvoTcpEndpoint& other) const { return !(*this == other); }
  bool IsIpv4() const;
  // 0.0.0.0 or ::
  bool IsWildcard() const;
};

// The kernel's TCP state numbers, as netlink and /proc report them.
constexpr int kVelTarvoTcpEstablished = 1;
constexpr int kVelTarvoTcpListen = 10;

struct VelTarvoTcpRow {
  VelTarvoTcpEndpoint local;
  VelTarvoTcpEndpoint remote;
  int state = 0;
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;  // 0: no socket file (not accepted yet, or gone): owner not known
};

// One data line of /proc/net/tcp (ipv6 false) or /proc/net/tcp6 (ipv6 true), whose addresses are
// words of network-order bytes printed as host-order hex. False for the heading and bad lines.
bool VelTarvoParseProcNetTcpLine(std::string_view line, bool ipv6, VelTarvoTcpRow& row);
// Every data line of such a file.
void VelTarvoParseProcNetTcp(std::string_view text, bool ipv6, std::vector<VelTarvoTcpRow>& rows);

// The owner of the ESTABLISHED socket whose own end is local and whose peer is remote. Known only
// when at least one row matches exactly, every matching row has a socket file (inode not 0) and
// all agree on the user.
bool VelTarvoOwnerOfConnection(const std::vector<VelTarvoTcpRow>& rows,
                               const VelTarvoTcpEndpoint& local, const VelTarvoTcpEndpoint& remote,
                               std::uint32_t& uid);
// The owner of the listening sockets that could have taken a connection to target: LISTEN rows on
// its port at its address or a wildcard address. Known only under the same conditions.
bool VelTarvoOwnerOfListener(const std::vector<VelTarvoTcpRow>& rows,
                             const VelTarvoTcpEndpoint& target, std::uint32_t& uid);
