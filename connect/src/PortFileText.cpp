/*
 * Parses the strict one-line number files of the agent and makes foreign text fit for messages.
 * Both parsers check the shape first, then the value, and write their output only on success.
 */
#include "PortFileText.h"

#include <cstdio>

namespace tarvo::connect::detail {
namespace {

// The digits before one final line feed; false when the text has any other shape.
bool DigitsThenLineFeed(std::string_view text, std::size_t maxDigits, std::string_view& digits) {
  // At least two characters means at least one digit. "2000\r\n" fails, because the carriage
  // return is left among the digits.
  if (text.size() < 2 || text.back() != '\n') return false;
  digits = text.substr(0, text.size() - 1);
  if (digits.size() > maxDigits) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

long long ValueOf(std::string_view digits) {
  long long value = 0;
  // Cannot overflow: the callers admit at most ten digits, and 9999999999 fits a long long.
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

PortText ParsePortText(std::string_view text, int& port) {
  if (text.empty()) return PortText::kEmpty;
  std::string_view digits;
  if (!DigitsThenLineFeed(text, 5, digits)) return PortText::kMalformed;
  long long value = ValueOf(digits);
  // "70000\n" has the right shape but fails here; "00080\n" passes as 80, since leading zeros are
  // allowed.
  if (value < 1 || value > 65535) return PortText::kMalformed;
  port = static_cast<int>(value);
  return PortText::kOk;
}

bool ParsePidText(std::string_view text, long& pid) {
  std::string_view digits;
  if (!DigitsThenLineFeed(text, 10, digits)) return false;
  long long value = ValueOf(digits);
  if (value < 1 || value > 0x7fffffffLL) return false;
  pid = static_cast<long>(value);
  return true;
}

std::string Printable(std::string_view text) {
  constexpr std::size_t kMost = 40;
  std::string out;
  // The limit counts bytes of the input, so the output can be longer: each control character takes
  // four, and the dots come on top.
  for (std::size_t i = 0; i < text.size() && i < kMost; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kMost) out += "...";
  return out;
}

}  // namespace tarvo::connect::detail
