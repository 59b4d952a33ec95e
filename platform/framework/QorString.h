// QorString: a narrow string, used for message-catalogue names and keys.
// Thread-safety: a value.
#pragma once

#include <string>

class QorString {
 public:
  QorString() = default;
  QorString(const char* text) : text_(text ? text : "") {}  // NOLINT(runtime/explicit)
  QorString(std::string text) : text_(std::move(text)) {}   // NOLINT(runtime/explicit)
  const char* c_str() const { return text_.c_str(); }
  const std::string& str() const { return text_; }
  bool IsEmpty() const { return text_.empty(); }

 private:
  std::string text_;
};
