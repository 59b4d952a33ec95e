#include "ValueText.h"

#include <charconv>
#include <cmath>

#include "PortFileText.h"
#include "tarvo/connect/Errors.h"

namespace tarvo::connect::detail {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

template <typename T>
std::string ToChars(T value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

bool EqualsIgnoringCase(const std::string& text, const char* literal) {
  std::size_t i = 0;
  for (; literal[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != literal[i]) return false;
  }
  return i == text.size();
}

}  // namespace

std::string IntegerText(long long value) {
  return ToChars(value);
}

std::string IntegerText(unsigned long long value) {
  return ToChars(value);
}

std::string NumberText(const std::string& name, double value) {
  if (!std::isfinite(value)) {
    throw Error("the value of " + Printable(name) +
                " is not a finite number, which no attribute can carry");
  }
  return ToChars(value);
}

std::string FlagText(bool value) {
  return value ? "true" : "false";
}

bool ParseInteger(const std::string& text, long long& value) {
  // An optional sign, then digits only: no blanks, no base prefix, nothing after.
  std::size_t digitsAt = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (digitsAt == text.size()) return false;
  for (std::size_t i = digitsAt; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
  }
  // from_chars takes a "-" but no "+".
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end;
}

bool ParseNumber(const std::string& text, double& value) {
  // Decimal only: a sign, digits with an optional fraction, an optional exponent (from_chars
  // alone would also read "inf" and "nan").
  std::size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size() || !IsDigit(text[i])) return false;
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  if (i != text.size()) return false;
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end && std::isfinite(value);
}

bool ParseFlag(const std::string& text, bool& value) {
  if (EqualsIgnoringCase(text, "true")) {
    value = true;
  } else if (EqualsIgnoringCase(text, "false")) {
    value = false;
  } else {
    return false;
  }
  return true;
}

}  // namespace tarvo::connect::detail
