// Path texts shared by the agent utilities: joining with the framework's path function, and the
// test for a name that stays inside its directory. Not exported.
// Thread-safety: pure functions.
#pragma once

#include <memory>
#include <string>

#include "QorFiles.h"
#include "QorUnicodeString.h"

namespace veltarvo_path {

inline bool HasNul(const QorUnicodeString& text) {
  return text.str().find('\0') != std::string::npos;
}

// One path component: not empty, no "/", no NUL, not "." or "..".
inline bool IsSingleComponent(const QorUnicodeString& name) {
  return !name.IsEmpty() && !HasNul(name) && name.str().find('/') == std::string::npos &&
         name != "." && name != "..";
}

// dir and file joined with QorMakePath; empty on failure.
inline QorUnicodeString Join(const QorUnicodeString& dir, const QorUnicodeString& file) {
  QorUnicodeString* joined = nullptr;
  if (FAILED(QorMakePath(&dir, &file, &joined)) || joined == nullptr) return QorUnicodeString();
  std::unique_ptr<QorUnicodeString> owner(joined);
  return *owner;
}

}  // namespace veltarvo_path
