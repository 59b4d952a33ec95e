// Numbers and flags as attribute text, both ways, in the forms the agent reads and writes: whole
// numbers as an optional sign and decimal digits, floating point in decimal (the shortest form
// that reads back as the same value), flags as "true" or "false" (read in any letter case). The
// C locale's forms always, whatever the host process has set.
// Thread-safety: pure functions.
#pragma once

#include <string>

namespace tarvo::connect::detail {

std::string IntegerText(long long value);
std::string IntegerText(unsigned long long value);
inline std::string IntegerText(int value) {
  return IntegerText(static_cast<long long>(value));
}
inline std::string IntegerText(long value) {
  return IntegerText(static_cast<long long>(value));
}
inline std::string IntegerText(unsigned value) {
  return IntegerText(static_cast<unsigned long long>(value));
}
inline std::string IntegerText(unsigned long value) {
  return IntegerText(static_cast<unsigned long long>(value));
}
// Throws Error, naming the attribute, for NaN and the infinities (no number the agent can read).
std::string NumberText(const std::string& name, double value);
std::string FlagText(bool value);

// False when text is not wholly such a value (or a whole number does not fit).
bool ParseInteger(const std::string& text, long long& value);
bool ParseNumber(const std::string& text, double& value);
bool ParseFlag(const std::string& text, bool& value);

}  // namespace tarvo::connect::detail
