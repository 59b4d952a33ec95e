// The socket-table rows that a connector reads to tell who owns the agent's listener, and that the
// agent reads to tell who owns its clients: parsing, and the owner rules built on them.
#include "TcpTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "posix/SockDiag.h"
#include "support/table_entries.h"

namespace detail = tarvo::connect::detail;

namespace {

// inet_pton leaves the address in network byte order, while the port is passed as an ordinary host
// integer.
detail::Endpoint V4(const char* address, std::uint16_t port) {
  std::uint8_t bytes[4];
  inet_pton(AF_INET, address, bytes);
  return detail::Endpoint::Ipv4(bytes, port);
}

// The sixteen address bytes are written straight into the endpoint.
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
  // An IPv4 address is one word, 8 hex digits; an IPv6 address is four words, 32 digits.
  for (int i = 0; i < (family == AF_INET ? 1 : 4); ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08X", words[i]);
    text += part;
  }
  char portText[6];
  // Unlike the address, the port is printed as a plain number: 4000 gives 0FA0.
  std::snprintf(portText, sizeof portText, "%04X", port);
  return text + ":" + portText;
}

// Builds one row in the kernel's column order. The state, uid and inode are taken as text so that
// a test can also pass damaged ones, such as "-5" or "x".
std::string Line(int family, const char* local, std::uint16_t localPort, const char* remote,
                 std::uint16_t remotePort, const char* state, const char* uid, const char* inode) {
  return "   7: " + ProcHex(family, local, localPort) + " " + ProcHex(family, remote, remotePort) +
         " " + state + " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0";
}

TEST(TcpTableTest, TheQueriesCallsOfTheCLibraryAreEveryOneSet) {
  EXPECT_EQ(test_support::FirstMissingEntry(detail::LibcSocketTableCalls()), -1);
}

TEST(TcpTableTest, RowsOfBothTablesCompare) {
  detail::TcpRow v4;
  // The flag tells the parser which table the line comes from: false for IPv4, true for IPv6. The
  // state 0A is hexadecimal for 10, the kernel's number for a listening socket.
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
  // The heading, an empty line, a negative uid and an inode that is no number must each be
  // refused, not read as zeros.
  for (const std::string& bad :
       {std::string("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt "
                    "  uid  timeout inode"),
        std::string(""), Line(AF_INET, "127.0.0.1", 1, "0.0.0.0", 0, "0A", "-5", "1"),
        Line(AF_INET, "127.0.0.1", 1, "0.0.0.0", 0, "0A", "1000", "x")}) {
    EXPECT_FALSE(detail::ParseProcNetTcpLine(bad, false, ignored)) << bad;
  }
  std::vector<detail::TcpRow> rows;
  // The heading and the empty line are skipped, and the last row counts although no line feed ends
  // it, which leaves 2 rows.
  detail::ParseProcNetTcp("heading\n" +
                              Line(AF_INET, "127.0.0.1", 1, "0.0.0.0", 0, "0A", "1", "2") + "\n\n" +
                              Line(AF_INET, "127.0.0.1", 2, "0.0.0.0", 0, "0A", "1", "3"),
                          false, rows);
  EXPECT_EQ(rows.size(), 2u);
}

// The address that the kit and the agent connect to and listen on is the loopback endpoint that
// their owner checks look up.
TEST(TcpTableTest, LoopbackSockaddrIsTheLoopbackEndpoint) {
  // Ports 1 and 4000 would show a missed byte swap, since 4000 is 0x0FA0 and swapped becomes
  // 0xA00F. 65535 is the top of the range and reads the same either way.
  for (const std::uint16_t port : {std::uint16_t{1}, std::uint16_t{4000}, std::uint16_t{65535}}) {
    const sockaddr_in in4 = detail::LoopbackSockaddr(port);
    sockaddr_storage storage{};
    // sockaddr_in is smaller than sockaddr_storage, so it is copied into zeroed storage, the form
    // in which a socket call hands back an address.
    std::memcpy(&storage, &in4, sizeof in4);
    detail::Endpoint endpoint;
    ASSERT_TRUE(detail::EndpointFromSockaddr(storage, endpoint)) << port;
    EXPECT_EQ(endpoint, detail::Endpoint::Loopback(port)) << port;
    EXPECT_EQ(endpoint, V4("127.0.0.1", port)) << port;
  }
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
  // A row covers the target if its port is the same and its address is the target's or a wildcard.
  // The IPv6 wildcard counts because a dual-stack socket takes IPv4 connections too; ::1 does not.
  // kNobody means that no row covers the target, kUnknown that rows do but give no certain owner:
  // two uids on one port, or inode 0.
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
    // The uid means something only with kKnown, so it is not looked at otherwise.
    if (c.owner == detail::Owner::kKnown) {
      EXPECT_EQ(uid, c.uid);
    }
  }
}

TEST(TcpTableTest, TheOwnerOfAConnectionIsItsExactRow) {
  const detail::Endpoint server = V4("127.0.0.1", 4000);
  const detail::Endpoint client = V4("127.0.0.1", 50000);
  // This is the server's end of the connection: its local address is the server and its remote
  // address the client.
  detail::TcpRow accepted;
  accepted.local = server;
  accepted.remote = client;
  accepted.state = detail::kTcpEstablished;
  accepted.uid = 9;
  accepted.inode = 77;
  // On loopback both ends of a connection are in the table. This row is the same connection seen
  // from the other side, with another uid, so picking the wrong end would give 0 instead of 9.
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
  // The other end's row alone does not match, because local and remote are compared in order.
  EXPECT_EQ(detail::OwnerOfConnection({ours}, server, client, uid), detail::Owner::kNobody);
  // A matching row with inode 0 leaves the owner in doubt, while the closing row below does not
  // count as a match at all, hence kUnknown here and kNobody there.
  EXPECT_EQ(detail::OwnerOfConnection({queued}, server, client, uid), detail::Owner::kUnknown);
  EXPECT_EQ(detail::OwnerOfConnection({closing}, server, client, uid), detail::Owner::kNobody);
}

// The text the kernel prints for an IPv4 address: the address's memory read as a host integer.
std::string ProcHex4(const char* address) {
  std::uint32_t word;
  inet_pton(AF_INET, address, &word);
  char text[9];
  std::snprintf(text, sizeof text, "%08X", word);
  return text;
}

std::string ProcHex6(const char* address) {
  std::uint32_t words[4];
  inet_pton(AF_INET6, address, words);
  std::string text;
  for (std::uint32_t word : words) {
    char part[9];
    std::snprintf(part, sizeof part, "%08X", word);
    text += part;
  }
  return text;
}

TEST(TcpTableTest, ParsesIpv4AndIpv6Rows) {
  // The ports are in hex: 0FA0 is 4000 and D431 is 54321. The blanks before the uid vary in width,
  // as in the kernel's aligned columns, so the parser cannot count on single blanks.
  std::string v4 = "   3: " + ProcHex4("127.0.0.1") + ":0FA0 " + ProcHex4("127.0.0.1") +
                   ":D431 01 00000000:00000000 00:00000000 00000000  1000        0 4242 1 "
                   "0000000000000000 20 4 30 10 -1";
  detail::TcpRow row;
  ASSERT_TRUE(detail::ParseProcNetTcpLine(v4, false, row));
  EXPECT_EQ(row.local, V4("127.0.0.1", 4000));
  EXPECT_EQ(row.remote, V4("127.0.0.1", 54321));
  EXPECT_EQ(row.state, detail::kTcpEstablished);
  EXPECT_EQ(row.uid, 1000u);
  EXPECT_EQ(row.inode, 4242u);

  // A dual-stack socket's row in tcp6 with IPv4-mapped addresses compares equal to the IPv4 form.
  std::string mapped = "  0: " + ProcHex6("::ffff:127.0.0.1") + ":0FA0 " +
                       ProcHex6("::ffff:127.0.0.1") +
                       ":D431 01 00000000:00000000 00:00000000 00000000   33        0 77 1";
  ASSERT_TRUE(detail::ParseProcNetTcpLine(mapped, true, row));
  EXPECT_EQ(row.local, V4("127.0.0.1", 4000));
  EXPECT_TRUE(row.local.IsIpv4());
  EXPECT_EQ(row.uid, 33u);

  // 1F90 is port 8080. The address :: must stay an IPv6 wildcard and not turn into the IPv4 one,
  // which the three checks on row.local pin down.
  std::string wildcard6 = "  1: " + ProcHex6("::") + ":1F90 " + ProcHex6("::") +
                          ":0000 0A 00000000:00000000 00:00000000 00000000     0        0 9 1";
  ASSERT_TRUE(detail::ParseProcNetTcpLine(wildcard6, true, row));
  EXPECT_EQ(row.local, V6("::", 8080));
  EXPECT_TRUE(row.local.IsWildcard());
  EXPECT_FALSE(row.local.IsIpv4());
  EXPECT_EQ(row.state, detail::kTcpListen);
}

TEST(TcpTableTest, RefusesHeadingsAndDamagedLines) {
  // After the heading and the empty line, each line has one defect: cut off after the local
  // address, no colon before the port, G as a hex digit, a negative uid, an inode that is no
  // number, no colon after the row number. The fixed address digits do no harm on a big-endian
  // host, since no address is compared here.
  const char* bad[] = {
      ("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
       "timeout inode"),
      "",
      "   0: 0100007F:0FA0",
      "   0: 0100007F0FA0 0100007F:D431 01 00000000:00000000 00:00000000 00000000 1000 0 1",
      "   0: 0100007G:0FA0 0100007F:D431 01 00000000:00000000 00:00000000 00000000 1000 0 1",
      "   0: 0100007F:0FA0 0100007F:D431 01 00000000:00000000 00:00000000 00000000 -1 0 1",
      "   0: 0100007F:0FA0 0100007F:D431 01 00000000:00000000 00:00000000 00000000 1000 0 x",
      "   0 0100007F:0FA0 0100007F:D431 01 00000000:00000000 00:00000000 00000000 1000 0 1",
  };
  for (const char* line : bad) {
    detail::TcpRow row;
    EXPECT_FALSE(detail::ParseProcNetTcpLine(line, false, row)) << line;
  }
  // An IPv4 line is not an IPv6 one.
  detail::TcpRow row;
  // The line is valid as IPv4, but its addresses have 8 hex digits where an IPv6 row has 32.
  EXPECT_FALSE(detail::ParseProcNetTcpLine(
      "   0: 0100007F:0FA0 0100007F:D431 01 00000000:00000000 00:00000000 00000000 1000 0 1", true,
      row));
}

TEST(TcpTableTest, ParsesEveryDataLineOfAFile) {
  // A damaged line between two good ones is skipped and does not stop the parsing. The inodes 11
  // and 12 show that the rows keep the file's order.
  std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:0FA0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 11 1\n"
      "garbage\n"
      "   1: 0100007F:0FA0 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000 0 12 1";
  std::vector<detail::TcpRow> rows;
  detail::ParseProcNetTcp(text, false, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].inode, 11u);
  EXPECT_EQ(rows[1].inode, 12u);
}

detail::TcpRow Row(detail::Endpoint local, detail::Endpoint remote, int state, std::uint32_t uid,
                   std::uint64_t inode) {
  detail::TcpRow row;
  row.local = local;
  row.remote = remote;
  row.state = state;
  row.uid = uid;
  row.inode = inode;
  return row;
}

// With known false a case accepts both kNobody and kUnknown, and its uid is not compared.
struct OwnerCase {
  const char* name;
  std::vector<detail::TcpRow> rows;
  bool known;
  std::uint32_t uid;
};

void ExpectOwner(const OwnerCase& c, bool known, std::uint32_t uid) {
  EXPECT_EQ(known, c.known) << c.name;
  if (c.known) {
    EXPECT_EQ(uid, c.uid) << c.name;
  }
}

// Here the row looked for is the client's end, with the client as the local address, which is how
// a server finds out who connected to it.
TEST(TcpTableTest, ConnectionOwnerNeedsAnExactTrustedMatch) {
  const detail::Endpoint client = V4("127.0.0.1", 50000);
  const detail::Endpoint server = V4("127.0.0.1", 4000);
  // In the second case the right row comes last, after the server's end and another client's row,
  // so taking the first row would give 0. Two exact rows with different uids must give no owner
  // rather than either of them.
  const OwnerCase cases[] = {
      {"exact", {Row(client, server, detail::kTcpEstablished, 1000, 5)}, true, 1000},
      {"exact among others",
       {Row(server, client, detail::kTcpEstablished, 0, 6),
        Row(V4("127.0.0.1", 50001), server, detail::kTcpEstablished, 0, 7),
        Row(client, server, detail::kTcpEstablished, 1000, 5)},
       true,
       1000},
      {"no socket file", {Row(client, server, detail::kTcpEstablished, 1000, 0)}, false, 0},
      {"not established", {Row(client, server, 6 /* TIME_WAIT */, 1000, 5)}, false, 0},
      {"other port",
       {Row(V4("127.0.0.1", 50001), server, detail::kTcpEstablished, 1000, 5)},
       false,
       0},
      {"other peer",
       {Row(client, V4("127.0.0.2", 4000), detail::kTcpEstablished, 1000, 5)},
       false,
       0},
      {"rows disagree",
       {Row(client, server, detail::kTcpEstablished, 1000, 5),
        Row(client, server, detail::kTcpEstablished, 0, 8)},
       false,
       0},
      {"nothing", {}, false, 0},
  };
  for (const OwnerCase& c : cases) {
    // No case expects 4242, so an owner reported as known without its uid being set shows up as a
    // mismatch.
    std::uint32_t uid = 4242;
    bool known = detail::OwnerOfConnection(c.rows, client, server, uid) == detail::Owner::kKnown;
    ExpectOwner(c, known, uid);
  }
}

TEST(TcpTableTest, ListenerOwnerCoversWildcardsAndRefusesDoubt) {
  const detail::Endpoint target = V4("127.0.0.1", 4000);
  // A listening socket has no peer, so its remote endpoint is the zero address with port 0.
  const detail::Endpoint none = V4("0.0.0.0", 0);
  const OwnerCase cases[] = {
      {"loopback", {Row(target, none, detail::kTcpListen, 1000, 3)}, true, 1000},
      {"ipv6 wildcard", {Row(V6("::", 4000), V6("::", 0), detail::kTcpListen, 7, 3)}, true, 7},
      {"ours and another user's wildcard",
       {Row(target, none, detail::kTcpListen, 1000, 3),
        Row(V4("0.0.0.0", 4000), none, detail::kTcpListen, 7, 4)},
       false,
       0},
      {"other address only", {Row(V4("10.0.0.1", 4000), none, detail::kTcpListen, 7, 3)}, false, 0},
      {"other port only",
       {Row(V4("127.0.0.1", 4001), none, detail::kTcpListen, 1000, 3)},
       false,
       0},
      {"no socket file", {Row(target, none, detail::kTcpListen, 1000, 0)}, false, 0},
      {"not listening",
       {Row(target, V4("127.0.0.1", 9), detail::kTcpEstablished, 1000, 3)},
       false,
       0},
  };
  for (const OwnerCase& c : cases) {
    std::uint32_t uid = 4242;
    bool known = detail::OwnerOfListener(c.rows, target, uid) == detail::Owner::kKnown;
    ExpectOwner(c, known, uid);
  }
}

}  // namespace
