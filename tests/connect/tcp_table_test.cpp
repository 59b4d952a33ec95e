// The socket-table rows a connector reads to tell who owns the agent's listener.
#include "TcpTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace detail = tarvo::connect::detail;

namespace {

detail::Endpoint V4(const char* address, std::uint16_t port) {
  std::uint8_t bytes[4];
  inet_pton(AF_INET, address, bytes);
  return detail::Endpoint::Ipv4(bytes, port);
}

detail::Endpoint V6(const char* address, std::uint16_t port) {
  detail::Endpoint endpoint;
  inet_pton(AF_INET6, address, endpoint.address.data());
  endpoint.port = port;
  return endpoint;
}

// How the kernel prints an address: each 32-bit word of its memory as a host integer in hex.
std::string ProcHex(int family, const char* address, std::uint16_t port) {
  std::uint32_t words[4] = {};
  inet_pton(family, address, words);
  std::string text;
  for (int i = 0; i < (family == AF_INET ? 1 : 4); ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08X", words[i]);
    text += part;
  }
  char portText[6];
  std::snprintf(portText, sizeof portText, "%04X", port);
  return text + ":" + portText;
}

std::string Line(int family, const char* local, std::uint16_t localPort, const char* remote,
                 std::uint16_t remotePort, const char* state, const char* uid, const char* inode) {
  return "   7: " + ProcHex(family, local, localPort) + " " + ProcHex(family, remote, remotePort) +
         " " + state + " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0";
}

TEST(TcpTableTest, RowsOfBothTablesCompare) {
  detail::TcpRow v4;
  ASSERT_TRUE(detail::ParseProcNetTcpLine(
      Line(AF_INET, "127.0.0.1", 4000, "0.0.0.0", 0, "0A", "1000", "4242"), false, v4));
  EXPECT_EQ(v4.local, V4("127.0.0.1", 4000));
  EXPECT_EQ(v4.state, detail::kTcpListen);
  EXPECT_EQ(v4.uid, 1000u);
  EXPECT_EQ(v4.inode, 4242u);

  detail::TcpRow mapped;
  ASSERT_TRUE(detail::ParseProcNetTcpLine(
      Line(AF_INET6, "::ffff:127.0.0.1", 4000, "::ffff:127.0.0.1", 50000, "01", "7", "9"), true,
      mapped));
  EXPECT_EQ(mapped.local, V4("127.0.0.1", 4000));  // an IPv4-mapped row is the IPv4 endpoint
  EXPECT_EQ(mapped.remote, V4("127.0.0.1", 50000));

  detail::TcpRow ignored;
  for (const std::string& bad :
       {std::string("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt "
                    "  uid  timeout inode"),
        std::string(""), Line(AF_INET, "127.0.0.1", 1, "0.0.0.0", 0, "0A", "-5", "1"),
        Line(AF_INET, "127.0.0.1", 1, "0.0.0.0", 0, "0A", "1000", "x")}) {
    EXPECT_FALSE(detail::ParseProcNetTcpLine(bad, false, ignored)) << bad;
  }
  std::vector<detail::TcpRow> rows;
  detail::ParseProcNetTcp("heading\n" +
                              Line(AF_INET, "127.0.0.1", 1, "0.0.0.0", 0, "0A", "1", "2") + "\n\n" +
                              Line(AF_INET, "127.0.0.1", 2, "0.0.0.0", 0, "0A", "1", "3"),
                          false, rows);
  EXPECT_EQ(rows.size(), 2u);
}

TEST(TcpTableTest, TheListenerOwnerIsKnownOnlyWhenEveryCoveringRowAgrees) {
  auto listen = [](detail::Endpoint local, std::uint32_t uid, std::uint64_t inode) {
    detail::TcpRow row;
    row.local = local;
    row.state = detail::kTcpListen;
    row.uid = uid;
    row.inode = inode;
    return row;
  };
  const detail::Endpoint target = V4("127.0.0.1", 4000);
  struct Case {
    const char* label;
    std::vector<detail::TcpRow> rows;
    detail::Owner owner;
    std::uint32_t uid;
  };
  const std::vector<Case> cases = {
      {"nothing listens", {}, detail::Owner::kNobody, 0},
      {"another port only", {listen(V4("127.0.0.1", 4001), 5, 1)}, detail::Owner::kNobody, 0},
      {"another address only", {listen(V4("127.0.0.2", 4000), 5, 1)}, detail::Owner::kNobody, 0},
      {"the loopback listener", {listen(target, 5, 1)}, detail::Owner::kKnown, 5},
      {"IPv4 wildcard", {listen(V4("0.0.0.0", 4000), 6, 1)}, detail::Owner::kKnown, 6},
      {"IPv6 wildcard", {listen(V6("::", 4000), 7, 1)}, detail::Owner::kKnown, 7},
      {"IPv6 loopback does not take IPv4",
       {listen(V6("::1", 4000), 7, 1)},
       detail::Owner::kNobody,
       0},
      {"two users on one port",
       {listen(target, 5, 1), listen(V6("::", 4000), 6, 2)},
       detail::Owner::kUnknown,
       0},
      {"no socket file", {listen(target, 5, 0)}, detail::Owner::kUnknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::uint32_t uid = 0;
    EXPECT_EQ(detail::OwnerOfListener(c.rows, target, uid), c.owner);
    if (c.owner == detail::Owner::kKnown) {
      EXPECT_EQ(uid, c.uid);
    }
  }
}

TEST(TcpTableTest, TheOwnerOfAConnectionIsItsExactRow) {
  const detail::Endpoint server = V4("127.0.0.1", 4000);
  const detail::Endpoint client = V4("127.0.0.1", 50000);
  detail::TcpRow accepted;
  accepted.local = server;
  accepted.remote = client;
  accepted.state = detail::kTcpEstablished;
  accepted.uid = 9;
  accepted.inode = 77;
  detail::TcpRow ours = accepted;  // the connector's own end
  std::swap(ours.local, ours.remote);
  ours.uid = 0;
  detail::TcpRow queued = accepted;
  queued.inode = 0;  // in the accept queue: no socket file yet
  detail::TcpRow closing = accepted;
  closing.state = 8;  // CLOSE_WAIT

  std::uint32_t uid = 0;
  EXPECT_EQ(detail::OwnerOfConnection({ours, accepted}, server, client, uid),
            detail::Owner::kKnown);
  EXPECT_EQ(uid, 9u);
  EXPECT_EQ(detail::OwnerOfConnection({ours}, server, client, uid), detail::Owner::kNobody);
  EXPECT_EQ(detail::OwnerOfConnection({queued}, server, client, uid), detail::Owner::kUnknown);
  EXPECT_EQ(detail::OwnerOfConnection({closing}, server, client, uid), detail::Owner::kNobody);
}

}  // namespace
