// QorUnicodeString: UTF-8 text with the comparisons, searches and number conversions the system
// relies on. Portable code.
#include "QorUnicodeString.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace {

// Holds text as a byte string and builds, joins, compares, searches and converts it. Null C
// strings count as empty text throughout. Sizes and search positions are in bytes; only
// GetLengthInChar counts code points. Case folding covers A to Z alone, so it does not depend on
// the locale and leaves the bytes of multi-byte characters as they are.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDecimalFormat(const char* format) {
  return format != nullptr && std::strcmp(format, "%d") == 0;
}

}  // namespace

QorUnicodeString::QorUnicodeString(const char* text) : text_(text ? text : "") {}
QorUnicodeString::QorUnicodeString(std::string text) : text_(std::move(text)) {}
QorUnicodeString::QorUnicodeString(std::string_view text) : text_(text) {}

QorUnicodeString& QorUnicodeString::operator=(const char* text) {
  text_ = text ? text : "";
  return *this;
}

QorUnicodeString operator+(const QorUnicodeString& a, const QorUnicodeString& b) {
  return QorUnicodeString(a.text_ + b.text_);
}

QorUnicodeString operator+(const QorUnicodeString& a, const char* b) {
  std::string joined = a.text_;
  if (b) joined += b;
  return QorUnicodeString(std::move(joined));
}

QorUnicodeString operator+(const char* a, const QorUnicodeString& b) {
  std::string joined = a ? a : "";
  joined += b.text_;
  return QorUnicodeString(std::move(joined));
}

QorUnicodeString& QorUnicodeString::Append(const QorUnicodeString& other) {
  text_ += other.text_;
  return *this;
}

// Exact equality is tested first, so kEqualNoCase means the texts differ in ASCII case only: "AB"
// against "ab". Folding never changes the length, so texts of unequal size are different without a
// scan.
int QorUnicodeString::Compare(const QorUnicodeString& other) const {
  if (text_ == other.text_) return kIdentical;
  if (text_.size() != other.text_.size()) return kDifferent;
  for (size_t i = 0; i < text_.size(); ++i) {
    if (AsciiLower(text_[i]) != AsciiLower(other.text_[i])) return kDifferent;
  }
  return kEqualNoCase;
}

bool QorUnicodeString::operator==(const char* text) const {
  return text_ == (text ? text : "");
}

int QorUnicodeString::SearchSubString(const QorUnicodeString& needle, int start, int mode) const {
  if (mode != kSearchCaseSensitive || start < 0) return -1;
  // A start equal to the size is allowed: an empty needle is found there, any other gives -1.
  if (static_cast<size_t>(start) > text_.size()) return -1;
  size_t at = text_.find(needle.text_, static_cast<size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

QorUnicodeString QorUnicodeString::Strip(int mode) const {
  if (mode != kStripAllBlanks) return *this;
  std::string kept;
  kept.reserve(text_.size());
  for (char c : text_) {
    if (!IsBlank(c)) kept += c;
  }
  return QorUnicodeString(std::move(kept));
}

int QorUnicodeString::GetLengthInChar() const {
  // Every byte that is not a UTF-8 continuation byte starts a code point.
  int count = 0;
  for (char c : text_) {
    // Continuation bytes have the form 10xxxxxx. For the bytes C3 A9 the mask gives C0, which is
    // counted, then 80, which is not: one character.
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++count;
  }
  return count;
}

HRESULT QorUnicodeString::BuildFromNum(int value, const char* format) {
  if (!IsDecimalFormat(format)) return E_INVALIDARG;
  text_ = std::to_string(value);
  return S_OK;
}

// Accepts an optional sign followed by decimal digits and nothing else; *value is written only on
// success.
HRESULT QorUnicodeString::ConvertToNum(int* value, const char* format) const {
  if (value == nullptr || !IsDecimalFormat(format)) return E_INVALIDARG;
  const char* p = text_.c_str();
  size_t length = text_.size();
  size_t digitsAt = (length > 0 && (p[0] == '+' || p[0] == '-')) ? 1 : 0;
  // True for empty text and for a lone sign.
  if (digitsAt == length) return E_FAIL;
  for (size_t i = digitsAt; i < length; ++i) {
    // strtoll would skip leading blanks, so they are refused here first.
    if (p[i] < '0' || p[i] > '9') return E_FAIL;  // also refuses an embedded zero byte
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(p, &end, 10);
  // Parsing in long long lets the int range be checked afterwards: "2147483648" parses but exceeds
  // a 32-bit INT_MAX and fails.
  if (errno == ERANGE || end != p + length || parsed < INT_MIN || parsed > INT_MAX) return E_FAIL;
  *value = static_cast<int>(parsed);
  return S_OK;
}

std::ostream& operator<<(std::ostream& out, const QorUnicodeString& text) {
  return out << text.view();
}
