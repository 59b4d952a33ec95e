// Socket addresses on Windows: the loopback address the kit connects to, and the endpoints of
// IPv4 and IPv6 addresses.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>

#include "TcpTable.h"

namespace {

namespace detail = tarvo::connect::detail;

TEST(SocketAddressTest, TheLoopbackAddressIsTheLoopbackEndpoint) {
  for (std::uint16_t port : {1, 3000, 65535}) {
    const sockaddr_in in4 = detail::LoopbackSockaddr(port);
    EXPECT_EQ(in4.sin_family, AF_INET);
    EXPECT_EQ(ntohs(in4.sin_port), port);
    sockaddr_storage storage{};
    std::memcpy(&storage, &in4, sizeof in4);
    detail::Endpoint endpoint;
    ASSERT_TRUE(detail::EndpointFromSockaddr(storage, endpoint)) << port;
    EXPECT_EQ(endpoint, detail::Endpoint::Loopback(port));
  }
}

TEST(SocketAddressTest, AnIpv6AddressKeepsItsBytesAndAnotherFamilyIsRefused) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(4242);
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &in6.sin6_addr), 1);
  sockaddr_storage storage{};
  std::memcpy(&storage, &in6, sizeof in6);
  detail::Endpoint endpoint;
  ASSERT_TRUE(detail::EndpointFromSockaddr(storage, endpoint));
  EXPECT_EQ(endpoint, detail::Endpoint::Loopback(4242)) << "an IPv4-mapped address is IPv4";
  storage.ss_family = AF_UNSPEC;
  EXPECT_FALSE(detail::EndpointFromSockaddr(storage, endpoint));
}

}  // namespace
