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
  // The one rule for directories, by path: refused when it is a symbolic link, belongs to another
  // user, or the group or others may write to it; 0755 and 0750 pass. (The directories the agent
  // works in, its own and those it is given, are opened once and held to the rule as opened:
  // VelTarvoDirectoryHandle; this form serves the dump directory.) S_OK for such a directory of
  // this process's user; E_FAIL when no directory stands there ("it does not exist", "it is not a
  // directory"); E_ACCESSDENIED otherwise ("it is a symbolic link", "it belongs to another user",
  // "the group or others may write to it"). The reason is the last error.
  static HRESULT CheckOwnDirectory(const QorUnicodeString& dir);
  // Makes dir (0700; its parent is not made) when nothing is there, then holds it to the rule of
  // CheckOwnDirectory. E_ACCESSDENIED with the reason as the last error when it is refused
  // (also "it is not a directory"); another failure with the system's reason when it cannot be
  // made.
  static HRESULT MakeOwnDirectory(const QorUnicodeString& dir);
  // A stamp that tells the regular file now at path from any later one put there
  // ("<device>:<inode>"; empty when no regular file of this user stands there; a link is not
  // followed).
  static QorUnicodeString FileStamp(const QorUnicodeString& path);
  // Traces the code and the framework's last error text of the calling thread.
  static void LogQorGetLastError(HRESULT code);
};
