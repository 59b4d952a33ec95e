// The port file's text: formatting and strict parsing.
#include "src/VelTarvoPortFile.h"

#include <charconv>

namespace {
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
// As many digits as 65535 has, so the value fits an int. Leading zeros count: "00080" gives 80,
// "000080" is refused.
constexpr std::size_t kMaxDigits = 5;
}  // namespace

std::string VelTarvoFormatPortText(int port) {
  return std::to_string(port) + "\n";
}

bool VelTarvoParsePortText(std::string_view text, int& port) {
  // Drops one line feed at most; in "2000\n\n" the digit test meets the second and refuses the
  // text.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxDigits) return false;
  // Needed before from_chars, which would accept a minus sign.
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value < kLowestPort || value > kHighestPort) return false;
  port = value;
  return true;
}

bool VelTarvoIsWrittenPortText(std::string_view text, int& port) {
  int parsed = 0;
  if (!VelTarvoParsePortText(text, parsed) || text != VelTarvoFormatPortText(parsed)) return false;
  port = parsed;
  return true;
}
