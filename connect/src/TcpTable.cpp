// The rows and the owner rules. Portable code.
#include "TcpTable.h"

#include <charconv>
#include <cstring>

namespace tarvo::connect::detail {
namespace {

// Ipv4 writes these twelve bytes and IsIpv4 compares against them, which is what lets an IPv4
// address from either table match by plain equality.
constexpr std::array<std::uint8_t, 12> kIpv4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Cuts the next blank-separated field off the front of rest; the result points into the caller's
// text. At the end of the line it returns an empty field, which Number and ParseAddress reject, so
// a line that is too short fails without a check of its own.
std::string_view NextField(std::string_view& rest) {
  std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  std::size_t end = rest.find_first_of(" \t", start);
  if (end == std::string_view::npos) end = rest.size();
  std::string_view field = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return field;
}

// The whole text must be a number: from_chars skips no blanks, and a trailing character or a value
// too large for T gives false. "0CEA" in base 16 gives 3306.
template <class T>
bool Number(std::string_view text, int base, T& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:0CEA", or 32 hex digits before the colon in tcp6.
bool ParseAddress(std::string_view text, bool ipv6, Endpoint& endpoint) {
  const std::size_t words = ipv6 ? 4 : 1;
  // The exact length, 13 characters for IPv4 and 37 for IPv6, keeps the fixed offsets below inside
  // text.
  if (text.size() != words * 8 + 5 || text[words * 8] != ':') return false;
  std::uint8_t bytes[16];
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t word = 0;
    // On a little-endian host "0100007F" is read as 0x0100007F, which lies in memory as 7f 00 00
    // 01, that is 127.0.0.1.
    if (!Number(text.substr(i * 8, 8), 16, word)) return false;
    // Each 32-bit word is printed as the host integer that its memory holds; copying the integer
    // back gives the bytes in network order.
    std::memcpy(bytes + i * 4, &word, 4);
  }
  std::uint16_t port = 0;
  if (!Number(text.substr(words * 8 + 1), 16, port)) return false;
  if (ipv6) {
    std::memcpy(endpoint.address.data(), bytes, 16);
    endpoint.port = port;
  } else {
    endpoint = Endpoint::Ipv4(bytes, port);
  }
  return true;
}

// A single row without an inode, or with another uid than the first, spoils the whole answer: uids
// 1000, 1000 and 0 give kUnknown, not the majority.
Owner OwnerOfAll(const std::vector<const TcpRow*>& matches, std::uint32_t& uid) {
  if (matches.empty()) return Owner::kNobody;
  for (const TcpRow* row : matches) {
    if (row->inode == 0 || row->uid != matches.front()->uid) return Owner::kUnknown;
  }
  uid = matches.front()->uid;
  return Owner::kKnown;
}

}  // namespace

Endpoint Endpoint::Ipv4(const std::uint8_t bytes[4], std::uint16_t port) {
  Endpoint endpoint;
  std::memcpy(endpoint.address.data(), kIpv4Prefix.data(), kIpv4Prefix.size());
  std::memcpy(endpoint.address.data() + 12, bytes, 4);
  endpoint.port = port;
  return endpoint;
}

Endpoint Endpoint::Loopback(std::uint16_t port) {
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  return Ipv4(loopback, port);
}

bool Endpoint::IsIpv4() const {
  return std::memcmp(address.data(), kIpv4Prefix.data(), kIpv4Prefix.size()) == 0;
}

bool Endpoint::IsWildcard() const {
  for (std::size_t i = IsIpv4() ? 12 : 0; i < address.size(); ++i) {
    if (address[i] != 0) return false;
  }
  return true;
}

bool ParseProcNetTcpLine(std::string_view line, bool ipv6, TcpRow& row) {
  std::string_view rest = line;
  std::string_view slot = NextField(rest);
  // The table's heading starts with "sl", which has no colon, and is turned away here.
  if (slot.size() < 2 || slot.back() != ':') return false;
  TcpRow parsed;
  if (!ParseAddress(NextField(rest), ipv6, parsed.local)) return false;
  if (!ParseAddress(NextField(rest), ipv6, parsed.remote)) return false;
  unsigned int state = 0;
  // The state is hexadecimal: "0A" gives 10, which is kTcpListen.
  if (!Number(NextField(rest), 16, state)) return false;
  parsed.state = static_cast<int>(state);
  NextField(rest);  // tx_queue:rx_queue
  NextField(rest);  // tr:tm->when
  NextField(rest);  // retrnsmt
  if (!Number(NextField(rest), 10, parsed.uid)) return false;
  NextField(rest);  // timeout
  if (!Number(NextField(rest), 10, parsed.inode)) return false;
  // row is assigned after the last field has parsed, so a rejected line leaves the caller's row as
  // it was.
  row = parsed;
  return true;
}

void ParseProcNetTcp(std::string_view text, bool ipv6, std::vector<TcpRow>& rows) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline. Then end is npos, and end + 1 would wrap to 0, remove
    // nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    TcpRow row;
    // Rows are appended and earlier ones kept, so the IPv4 and IPv6 tables can be gathered in one
    // vector by two calls.
    if (ParseProcNetTcpLine(line, ipv6, row)) rows.push_back(row);
  }
}

Owner OwnerOfConnection(const std::vector<TcpRow>& rows, const Endpoint& local,
                        const Endpoint& remote, std::uint32_t& uid) {
  std::vector<const TcpRow*> matches;
  for (const TcpRow& row : rows) {
    // A connection within one host has two rows with their ends swapped; the order of local and
    // remote decides whose owner is found.
    if (row.state == kTcpEstablished && row.local == local && row.remote == remote) {
      matches.push_back(&row);
    }
  }
  return OwnerOfAll(matches, uid);
}

Owner OwnerOfListener(const std::vector<TcpRow>& rows, const Endpoint& target, std::uint32_t& uid) {
  std::vector<const TcpRow*> matches;
  for (const TcpRow& row : rows) {
    if (row.state != kTcpListen || row.local.port != target.port) continue;
    // A wildcard IPv4 listener takes IPv4 connections only; a wildcard IPv6 one takes both.
    bool covers = row.local.address == target.address ||
                  (row.local.IsWildcard() && (target.IsIpv4() || !row.local.IsIpv4()));
    if (covers) matches.push_back(&row);
  }
  return OwnerOfAll(matches, uid);
}

}  // namespace tarvo::connect::detail
