// QorListValQorUnicodeString: an ordered list of strings (XML option names and values).
// Thread-safety: a value.
#pragma once

#include <vector>

#include "QorUnicodeString.h"

class QorListValQorUnicodeString {
 public:
  void Append(const QorUnicodeString& value) { items_.push_back(value); }
  int GetSize() const { return static_cast<int>(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }
  const QorUnicodeString& operator[](int index) const { return items_[static_cast<size_t>(index)]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<QorUnicodeString> items_;
};
