#include "TarvoNumbers.h"

bool TarvoParseBoundedNumber(const std::string& text, int low, int high, int& value) {
  // Nine digits give at most 999999999, which fits a 32-bit int, so the loop cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < low || number > high) return false;
  value = number;
  return true;
}

bool TarvoParseSeconds(const std::string& text, int maxSeconds, std::chrono::milliseconds& value) {
  const std::string::size_type point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  if (point != std::string::npos && (fraction.empty() || fraction.size() > 3)) return false;
  int seconds = 0;
  int thousandths = 0;
  if (!TarvoParseBoundedNumber(whole, 0, maxSeconds, seconds)) return false;
  fraction.resize(3, '0');
  if (!TarvoParseBoundedNumber(fraction, 0, 999, thousandths)) return false;
  const long long ms = seconds * 1000LL + thousandths;
  if (ms == 0 || ms > maxSeconds * 1000LL) return false;
  value = std::chrono::milliseconds(ms);
  return true;
}
