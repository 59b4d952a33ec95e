// Conversions between endpoints and socket addresses (see TcpTable.h). The same code serves both
// systems: only the headers that declare the socket structures differ.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "TcpTable.h"

namespace tarvo::connect::detail {

bool EndpointFromSockaddr(const sockaddr_storage& address, Endpoint& endpoint) {
  if (address.ss_family == AF_INET) {
    sockaddr_in in4;
    std::memcpy(&in4, &address, sizeof in4);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &in4.sin_addr, 4);
    endpoint = Endpoint::Ipv4(bytes, ntohs(in4.sin_port));
    return true;
  }
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, &address, sizeof in6);
    std::memcpy(endpoint.address.data(), &in6.sin6_addr, 16);
    endpoint.port = ntohs(in6.sin6_port);
    return true;
  }
  return false;
}

sockaddr_in LoopbackSockaddr(std::uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace tarvo::connect::detail
