// The literal test of command names, attribute values and response formats that the controller
// and the request processor share. Internal to the library.
// Thread-safety: a pure function; callable from any thread.
#pragma once

#include "QorUnicodeString.h"

namespace veltarvo {

// A value matches a literal when the string comparison reports any kind of equality (identical,
// or equal but for ASCII letter case).
inline bool Matches(const QorUnicodeString& value, const char* literal) {
  return value.Compare(literal) > 0;
}

}  // namespace veltarvo
