/*
 * Builds the number digit by digit and leaves value untouched on refusal.
 */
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
