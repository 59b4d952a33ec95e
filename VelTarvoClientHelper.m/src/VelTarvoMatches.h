// The two literal tests of names, attribute values and response formats that the controller and
// the request processor share: a value matches a literal, or is identical to it. Internal to the
// library.
// Thread-safety: a pure function; callable from any thread.
#pragma once

#include "QorUnicodeString.h"

namespace veltarvo {

// A value matches a literal when the string comparison reports any kind of equality (identical,
// or equal but for ASCII letter case).
inline bool Matches(const QorUnicodeString& value, const char* literal) {
  return value.Compare(literal) > 0;
}

// A value is identical to a literal when it has the very same bytes.
inline bool IsIdentical(const QorUnicodeString& value, const char* literal) {
  return value.Compare(literal) == QorUnicodeString::kIdentical;
}

}  // namespace veltarvo
