// QorUnicodeString: the value type for every text of the system. Holds UTF-8.
// Copied, assigned and passed by reference everywhere; owns its storage.
// Thread-safety: a value; distinct objects may be used from distinct threads, one object is not
// guarded.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "QorResult.h"

class QorUnicodeString {
 public:
  // Compare results.
  static constexpr int kIdentical = 2;    // same bytes
  static constexpr int kEqualNoCase = 1;  // equal except for ASCII letter case
  static constexpr int kDifferent = 0;

  // Strip mode that removes every blank (space, tab, CR, LF).
  static constexpr int kStripAllBlanks = 4;
  // SearchSubString mode: case-sensitive search.
  static constexpr int kSearchCaseSensitive = 1;

  QorUnicodeString() = default;
  QorUnicodeString(const char* text);       // NOLINT(runtime/explicit): texts convert freely
  QorUnicodeString(std::string text);       // NOLINT(runtime/explicit)
  QorUnicodeString(std::string_view text);  // NOLINT(runtime/explicit)
  QorUnicodeString(const QorUnicodeString&) = default;
  QorUnicodeString(QorUnicodeString&&) noexcept = default;
  QorUnicodeString& operator=(const QorUnicodeString&) = default;
  QorUnicodeString& operator=(QorUnicodeString&&) noexcept = default;
  QorUnicodeString& operator=(const char* text);

  friend QorUnicodeString operator+(const QorUnicodeString& a, const QorUnicodeString& b);
  friend QorUnicodeString operator+(const QorUnicodeString& a, const char* b);
  friend QorUnicodeString operator+(const char* a, const QorUnicodeString& b);

  // Appends in place; returns *this.
  QorUnicodeString& Append(const QorUnicodeString& other);
  bool IsEmpty() const { return text_.empty(); }

  // 2 (kIdentical), 1 (kEqualNoCase) or 0 (kDifferent).
  int Compare(const QorUnicodeString& other) const;

  bool operator==(const char* text) const;
  bool operator!=(const char* text) const { return !(*this == text); }
  bool operator==(const QorUnicodeString& other) const { return text_ == other.text_; }
  bool operator!=(const QorUnicodeString& other) const { return text_ != other.text_; }
  bool operator<(const QorUnicodeString& other) const { return text_ < other.text_; }

  // Byte position of the first occurrence at or after start, -1 when absent. Mode 1 (the only
  // mode) is case-sensitive; an empty needle is found at start.
  int SearchSubString(const QorUnicodeString& needle, int start = 0,
                      int mode = kSearchCaseSensitive) const;

  // A copy with blanks removed; mode 4 removes every space, tab, CR and LF.
  QorUnicodeString Strip(int mode) const;

  // Narrow (UTF-8) view, valid while this string lives and is not changed.
  const char* ConvertToChar() const { return text_.c_str(); }
  operator const char*() const { return text_.c_str(); }  // NOLINT(google-explicit-constructor)

  int GetLengthInChar() const;  // Unicode code points
  int GetLengthInByte() const { return static_cast<int>(text_.size()); }

  // The decimal text of value replaces the content. Only "%d" is supported.
  HRESULT BuildFromNum(int value, const char* format = "%d");
  // With "%d": an optional sign then decimal digits, nothing else, within int range. On success
  // *value receives the number; otherwise *value is left unchanged and the result is E_FAIL.
  HRESULT ConvertToNum(int* value, const char* format = "%d") const;

  // Access for the platform's own code.
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const QorUnicodeString& text);
