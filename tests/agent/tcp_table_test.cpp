// Rows of the kernel's TCP table (/proc/net/tcp format) and the owner rules built on them.
#include "src/VelTarvoTcpTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the parsing of kernel TCP table text into rows, and the lookup of the uid that owns a
// connection or a listening port. The parser tests build their text with ProcHex and ProcHex6, or
// spell it out, and compare the parsed fields with endpoints made by V4 and V6. The owner tests
// skip the text: Row fills rows directly, each OwnerCase pairs a table with the expected answer,
// and ExpectOwner judges the result. No test reads the live table, so results don't depend on the
// machine's sockets.
VelTarvoTcpEndpoint V4(const char* address, std::uint16_t port) {
  std::uint8_t bytes[4];
  inet_pton(AF_INET, address, bytes);
  return VelTarvoTcpEndpoint::FromIpv4(bytes, port);
}

VelTarvoTcpEndpoint V6(const char* address, std::uint16_t port) {
  VelTarvoTcpEndpoint endpoint;
  inet_pton(AF_INET6, address, endpoint.address.data());
  endpoint.port = port;
  return endpoint;
}

// The text the kernel prints for an IPv4 address: the address's memory read as a host integer.
std::string ProcHex(const char* address) {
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
  // Ports are hexadecimal, most significant digit first, whatever the host's byte order: 0FA0 is
  // 4000 and D431 is 54321. The uid and inode are decimal.
  std::string v4 = "   3: " + ProcHex("127.0.0.1") + ":0FA0 " + ProcHex("127.0.0.1") +
                   ":D431 01 00000000:00000000 00:00000000 00000000  1000        0 4242 1 "
                   "0000000000000000 20 4 30 10 -1";
  VelTarvoTcpRow row;
  ASSERT_TRUE(VelTarvoParseProcNetTcpLine(v4, false, row));
  EXPECT_EQ(row.local, V4("127.0.0.1", 4000));
  EXPECT_EQ(row.remote, V4("127.0.0.1", 54321));
  EXPECT_EQ(row.state, kVelTarvoTcpEstablished);
  EXPECT_EQ(row.uid, 1000u);
  EXPECT_EQ(row.inode, 4242u);

  // A dual-stack socket's row in tcp6 with IPv4-mapped addresses compares equal to the IPv4 form.
  std::string mapped = "  0: " + ProcHex6("::ffff:127.0.0.1") + ":0FA0 " +
                       ProcHex6("::ffff:127.0.0.1") +
                       ":D431 01 00000000:00000000 00:00000000 00000000   33        0 77 1";
  // The row is reused, so the parse must replace the values left by the previous line, such as uid
  // 1000 with 33.
  ASSERT_TRUE(VelTarvoParseProcNetTcpLine(mapped, true, row));
  EXPECT_EQ(row.local, V4("127.0.0.1", 4000));
  EXPECT_TRUE(row.local.IsIpv4());
  EXPECT_EQ(row.uid, 33u);

  // Port 1F90 is 8080 and state 0A is a listener. The all-zero address must stay IPv6 and still
  // count as a wildcard.
  std::string wildcard6 = "  1: " + ProcHex6("::") + ":1F90 " + ProcHex6("::") +
                          ":0000 0A 00000000:00000000 00:00000000 00000000     0        0 9 1";
  ASSERT_TRUE(VelTarvoParseProcNetTcpLine(wildcard6, true, row));
  EXPECT_EQ(row.local, V6("::", 8080));
  EXPECT_TRUE(row.local.IsWildcard());
  EXPECT_FALSE(row.local.IsIpv4());
  EXPECT_EQ(row.state, kVelTarvoTcpListen);
}

TEST(TcpTableTest, RefusesHeadingsAndDamagedLines) {
  // After the heading and the empty line, each entry breaks one thing: the line ends after the
  // local endpoint, a port lacks its colon, an address holds a G, the uid is negative, the inode
  // is not a number, or the row number lacks its colon.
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
    VelTarvoTcpRow row;
    EXPECT_FALSE(VelTarvoParseProcNetTcpLine(line, false, row)) << line;
  }
  // An IPv4 line is not an IPv6 one.
  VelTarvoTcpRow row;
  // With the IPv6 flag set, an address of eight digits must be refused, as that form needs
  // thirty-two.
  EXPECT_FALSE(VelTarvoParseProcNetTcpLine(
      "   0: 0100007F:0FA0 0100007F:D431 01 00000000:00000000 00:00000000 00000000 1000 0 1", true,
      row));
}

TEST(TcpTableTest, ParsesEveryDataLineOfAFile) {
  // The heading and the garbage line are skipped without ending the parse, and the last row counts
  // although no newline follows it.
  std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:0FA0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 11 1\n"
      "garbage\n"
      "   1: 0100007F:0FA0 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000 0 12 1";
  std::vector<VelTarvoTcpRow> rows;
  VelTarvoParseProcNetTcp(text, false, rows);
  // Stops the test here on a wrong count, since the checks below index both rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].inode, 11u);
  EXPECT_EQ(rows[1].inode, 12u);
}

VelTarvoTcpRow Row(VelTarvoTcpEndpoint local, VelTarvoTcpEndpoint remote, int state,
                   std::uint32_t uid, std::uint64_t inode) {
  VelTarvoTcpRow row;
  row.local = local;
  row.remote = remote;
  row.state = state;
  row.uid = uid;
  row.inode = inode;
  return row;
}

struct OwnerCase {
  const char* name;
  std::vector<VelTarvoTcpRow> rows;
  bool known;
  // Compared only when known is true; the refused cases just put 0 here.
  std::uint32_t uid;
};

void ExpectOwner(const OwnerCase& c, bool known, std::uint32_t uid) {
  EXPECT_EQ(known, c.known) << c.name;
  // On a refusal the content of uid is left open, so only the refusal itself is checked.
  if (c.known) {
    EXPECT_EQ(uid, c.uid) << c.name;
  }
}

TEST(TcpTableTest, ConnectionOwnerNeedsAnExactTrustedMatch) {
  const VelTarvoTcpEndpoint client = V4("127.0.0.1", 50000);
  const VelTarvoTcpEndpoint server = V4("127.0.0.1", 4000);
  // Both ends of a loopback connection have a row, so the mirrored server-to-client row with uid 0
  // must not be taken for the client's. Inode 0 gives no owner, and two matching rows with uids
  // 1000 and 0 give none either.
  const OwnerCase cases[] = {
      {"exact", {Row(client, server, kVelTarvoTcpEstablished, 1000, 5)}, true, 1000},
      {"exact among others",
       {Row(server, client, kVelTarvoTcpEstablished, 0, 6),
        Row(V4("127.0.0.1", 50001), server, kVelTarvoTcpEstablished, 0, 7),
        Row(client, server, kVelTarvoTcpEstablished, 1000, 5)},
       true,
       1000},
      {"no socket file", {Row(client, server, kVelTarvoTcpEstablished, 1000, 0)}, false, 0},
      {"not established", {Row(client, server, 6 /* TIME_WAIT */, 1000, 5)}, false, 0},
      {"other port",
       {Row(V4("127.0.0.1", 50001), server, kVelTarvoTcpEstablished, 1000, 5)},
       false,
       0},
      {"other peer",
       {Row(client, V4("127.0.0.2", 4000), kVelTarvoTcpEstablished, 1000, 5)},
       false,
       0},
      {"rows disagree",
       {Row(client, server, kVelTarvoTcpEstablished, 1000, 5),
        Row(client, server, kVelTarvoTcpEstablished, 0, 8)},
       false,
       0},
      {"nothing", {}, false, 0},
  };
  for (const OwnerCase& c : cases) {
    // No case expects 4242, so a lookup that claims success without setting uid fails the
    // comparison.
    std::uint32_t uid = 4242;
    bool known = VelTarvoOwnerOfConnection(c.rows, client, server, uid);
    ExpectOwner(c, known, uid);
  }
}

TEST(TcpTableTest, ListenerOwnerCoversWildcardsAndRefusesDoubt) {
  const VelTarvoTcpEndpoint target = V4("127.0.0.1", 4000);
  const VelTarvoTcpEndpoint none = V4("0.0.0.0", 0);
  // A listener on :: also covers the IPv4 target. When the exact address belongs to uid 1000 and
  // the wildcard on the same port to uid 7, the exact row does not win: the answer is unknown.
  const OwnerCase cases[] = {
      {"loopback", {Row(target, none, kVelTarvoTcpListen, 1000, 3)}, true, 1000},
      {"ipv6 wildcard", {Row(V6("::", 4000), V6("::", 0), kVelTarvoTcpListen, 7, 3)}, true, 7},
      {"ours and another user's wildcard",
       {Row(target, none, kVelTarvoTcpListen, 1000, 3),
        Row(V4("0.0.0.0", 4000), none, kVelTarvoTcpListen, 7, 4)},
       false,
       0},
      {"other address only", {Row(V4("10.0.0.1", 4000), none, kVelTarvoTcpListen, 7, 3)}, false, 0},
      {"other port only",
       {Row(V4("127.0.0.1", 4001), none, kVelTarvoTcpListen, 1000, 3)},
       false,
       0},
      {"no socket file", {Row(target, none, kVelTarvoTcpListen, 1000, 0)}, false, 0},
      {"not listening",
       {Row(target, V4("127.0.0.1", 9), kVelTarvoTcpEstablished, 1000, 3)},
       false,
       0},
  };
  for (const OwnerCase& c : cases) {
    std::uint32_t uid = 4242;
    bool known = VelTarvoOwnerOfListener(c.rows, target, uid);
    ExpectOwner(c, known, uid);
  }
}

}  // namespace
