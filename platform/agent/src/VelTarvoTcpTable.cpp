// TCP socket-table rows: /proc/net/tcp parsing and the owner rules.
#include "src/VelTarvoTcpTable.h"

#include <charconv>
#include <cstring>

namespace {

constexpr std::array<std::uint8_t, 12> kIpv4MappedPrefix = {0, 0, 0, 0, 0,    0,
                                                            0, 0, 0, 0, 0xff, 0xff};

// Splits off the next blank-separated field.
std::string_view NextField(std::string_view& rest) {
  // Runs of blanks count as one separator. When the line is used up the field comes back empty,
  // which ParseNumber and ParseEndpoint refuse, so a line that is too short fails there.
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

// The whole text must be one number that fits T; from_chars itself skips no blanks and takes no
// "0x". "12x" returns false although value already holds 12, so use value only after true.
template <class T>
bool ParseNumber(std::string_view text, int base, T& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:0CEA" (or 32 hex digits before the colon for tcp6).
bool ParseEndpoint(std::string_view text, bool ipv6, VelTarvoTcpEndpoint& endpoint) {
  std::size_t words = ipv6 ? 4 : 1;
  // The exact length is 13 characters for IPv4 (8 + colon + 4) and 37 for IPv6 (32 + colon + 4).
  // It also keeps the substr calls below in range.
  if (text.size() != words * 8 + 5 || text[words * 8] != ':') return false;
  std::uint8_t bytes[16];
  for (std::size_t i = 0; i < words; ++i) {
    // On a little-endian host "0100007F" becomes the integer 0x0100007F, whose bytes in memory are
    // 7F 00 00 01, that is 127.0.0.1.
    std::uint32_t word = 0;
    if (!ParseNumber(text.substr(i * 8, 8), 16, word)) return false;
    // The kernel prints each 32-bit word of the address as it lies in memory, read as a host
    // integer; copying the integer back gives the network-order bytes.
    std::memcpy(bytes + i * 4, &word, 4);
  }
  std::uint16_t port = 0;
  // The port is printed as a plain number, so no byte swap is needed: "0CEA" is 3306.
  if (!ParseNumber(text.substr(words * 8 + 1), 16, port)) return false;
  if (ipv6) {
    std::memcpy(endpoint.address.data(), bytes, 16);
    endpoint.port = port;
  } else {
    endpoint = VelTarvoTcpEndpoint::FromIpv4(bytes, port);
  }
  return true;
}

// One doubtful row spoils the answer: owners 1000 and 1000 give 1000, but 1000 and 0 give false.
// uid is written only on success.
bool SameOwnerOfAll(const std::vector<const VelTarvoTcpRow*>& matches, std::uint32_t& uid) {
  if (matches.empty()) return false;
  for (const VelTarvoTcpRow* row : matches) {
    if (row->inode == 0 || row->uid != matches.front()->uid) return false;
  }
  uid = matches.front()->uid;
  return true;
}

}  // namespace

VelTarvoTcpEndpoint VelTarvoTcpEndpoint::FromIpv4(const std::uint8_t bytes[4], std::uint16_t port) {
  VelTarvoTcpEndpoint endpoint;
  std::memcpy(endpoint.address.data(), kIpv4MappedPrefix.data(), kIpv4MappedPrefix.size());
  std::memcpy(endpoint.address.data() + 12, bytes, 4);
  endpoint.port = port;
  return endpoint;
}

bool VelTarvoTcpEndpoint::IsIpv4() const {
  return std::memcmp(address.data(), kIpv4MappedPrefix.data(), kIpv4MappedPrefix.size()) == 0;
}

bool VelTarvoTcpEndpoint::IsWildcard() const {
  std::size_t from = IsIpv4() ? 12 : 0;
  for (std::size_t i = from; i < address.size(); ++i) {
    if (address[i] != 0) return false;
  }
  return true;
}

bool VelTarvoParseProcNetTcpLine(std::string_view line, bool ipv6, VelTarvoTcpRow& row) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
  std::string_view rest = line;
  std::string_view slot = NextField(rest);
  // Data lines start with a slot such as "0:"; the heading's "sl" has no colon and is refused
  // here, as is an empty line.
  if (slot.size() < 2 || slot.back() != ':') return false;
  VelTarvoTcpRow parsed;
  if (!ParseEndpoint(NextField(rest), ipv6, parsed.local)) return false;
  if (!ParseEndpoint(NextField(rest), ipv6, parsed.remote)) return false;
  unsigned int state = 0;
  // The state is hexadecimal: "0A" is 10, the listening state.
  if (!ParseNumber(NextField(rest), 16, state)) return false;
  parsed.state = static_cast<int>(state);
  // Fields are found by position alone, so each skipped one must still be consumed; leaving out a
  // call would read the wrong column as uid or inode.
  NextField(rest);  // tx_queue:rx_queue
  NextField(rest);  // tr:tm->when
  NextField(rest);  // retrnsmt
  if (!ParseNumber(NextField(rest), 10, parsed.uid)) return false;
  NextField(rest);  // timeout
  if (!ParseNumber(NextField(rest), 10, parsed.inode)) return false;
  // Assigned only after every field has parsed, so row is unchanged when the line is refused.
  row = parsed;
  return true;
}

// Appends without clearing rows, so the IPv4 and IPv6 tables can be gathered in one vector. Lines
// that do not parse are skipped, and a last line without a line feed is still read.
void VelTarvoParseProcNetTcp(std::string_view text, bool ipv6, std::vector<VelTarvoTcpRow>& rows) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    VelTarvoTcpRow row;
    if (VelTarvoParseProcNetTcpLine(line, ipv6, row)) rows.push_back(row);
  }
}

bool VelTarvoOwnerOfConnection(const std::vector<VelTarvoTcpRow>& rows,
                               const VelTarvoTcpEndpoint& local, const VelTarvoTcpEndpoint& remote,
                               std::uint32_t& uid) {
  std::vector<const VelTarvoTcpRow*> matches;
  for (const VelTarvoTcpRow& row : rows) {
    // Direction matters: when both ends are on this host, the peer's socket has a row of its own
    // with local and remote swapped, and that row must not match.
    if (row.state == kVelTarvoTcpEstablished && row.local == local && row.remote == remote) {
      matches.push_back(&row);
    }
  }
  return SameOwnerOfAll(matches, uid);
}

bool VelTarvoOwnerOfListener(const std::vector<VelTarvoTcpRow>& rows,
                             const VelTarvoTcpEndpoint& target, std::uint32_t& uid) {
  std::vector<const VelTarvoTcpRow*> matches;
  for (const VelTarvoTcpRow& row : rows) {
    if (row.state != kVelTarvoTcpListen || row.local.port != target.port) continue;
    bool covers = row.local.address == target.address ||
                  (row.local.IsWildcard() && (target.IsIpv4() || !row.local.IsIpv4()));
    if (covers) matches.push_back(&row);
  }
  return SameOwnerOfAll(matches, uid);
}
