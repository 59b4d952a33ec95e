// VelTarvoSystemUtils: files and the framework's last error.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include "QorUnicodeString.h"

class VelTarvoSystemUtils {
 public:
  // Whether anything is at path (a dangling symbolic link counts); false for an empty path.
  static bool Exists(const QorUnicodeString& path);
  static bool IsDir(const QorUnicodeString& path);
  // Deletes the file (never a directory); an empty path does nothing (S_FALSE).
  static HRESULT RemoveFile(const QorUnicodeString& path);
  // Traces the code and the framework's last error text of the calling thread.
  static void LogQorGetLastError(HRESULT code);
};
