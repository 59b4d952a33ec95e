// VelTarvoSystemUtils: files and the framework's last error. Calls that fail leave their reason as
// the calling thread's last error.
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
  // Whether dir may receive the files of a request or a listener: S_OK for a real directory (not
  // a symbolic link) of this process's user that the group and others may not write to, and with
  // privateOnly may not use at all; E_FAIL when no directory stands there ("it does not exist",
  // "it is not a directory"); E_ACCESSDENIED otherwise ("it belongs to another user"). The reason
  // is the last error.
  static HRESULT CheckOwnDirectory(const QorUnicodeString& dir, bool privateOnly);
  // Whether both paths lead to the same file or directory (links followed); false when either
  // leads nowhere.
  static bool IsSameFile(const QorUnicodeString& first, const QorUnicodeString& second);
  // A stamp that tells the regular file now at path from any later one put there
  // ("<device>:<inode>"; empty when no regular file of this user stands there; a link is not
  // followed).
  static QorUnicodeString FileStamp(const QorUnicodeString& path);
  // Deletes the file at path only while it still bears stamp (S_FALSE, nothing deleted, when it
  // does not: another file has taken its place, or none is there).
  static HRESULT RemoveFileIfStamped(const QorUnicodeString& path, const QorUnicodeString& stamp);
  // Traces the code and the framework's last error text of the calling thread.
  static void LogQorGetLastError(HRESULT code);
};
