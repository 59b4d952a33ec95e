// VelTarvoPath: a path value for the path utilities.
// Thread-safety: a value.
#pragma once

#include "QorUnicodeString.h"

class VelTarvoPath {
 public:
  VelTarvoPath() = default;
  explicit VelTarvoPath(const QorUnicodeString& path) : path_(path) {}
  const QorUnicodeString& GetPath() const { return path_; }
  bool IsEmpty() const { return path_.IsEmpty(); }

 private:
  QorUnicodeString path_;
};
