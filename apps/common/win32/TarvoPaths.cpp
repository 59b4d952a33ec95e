// Windows body of TarvoPaths.h: paths with "\" (or "/"), a drive or a share at their root, in
// UTF-16 at every call; the links above a directory resolved by the system (the connector kit's
// RealPath), and whether this user may write in a directory asked of the system itself by opening
// it for those rights.
#include "TarvoPaths.h"

#include <windows.h>

#include "Files.h"
#include "win32/Text.h"

namespace {

using tarvo::connect::detail::SystemErrorText;
using tarvo::connect::detail::ToUtf16;
using tarvo::connect::detail::ToUtf8;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of path's root, its separator included: "C:\" (3), "\\server\share\" (up to the
// separator after the share), "\" (1); 0 for a path without one ("dir", "C:dir").
std::string::size_type RootLength(const std::string& path) {
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) {
    return 3;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // The server and the share, each up to its separator.
    std::string::size_type at = 2;
    for (int part = 0; part < 2; ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

bool TarvoIsAbsolutePath(const std::string& path) {
  // "\dir" lies on the working directory's drive: not absolute enough to mean the same to every
  // process.
  return RootLength(path) > 1;
}

std::string TarvoParentDirectory(const std::string& dir) {
  const std::string::size_type root = RootLength(dir);
  const std::string::size_type separator = dir.find_last_of("\\/");
  if (separator == std::string::npos || separator < root) return "";
  return dir.substr(0, separator);
}

bool TarvoPathExists(const std::string& path) {
  std::wstring wide;
  return ToUtf16(path, wide) && !wide.empty() &&
         ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool TarvoNothingAt(const std::string& path) {
  std::wstring wide;
  if (!ToUtf16(path, wide) || wide.empty()) return false;
  // The attributes of a reparse point are its own: a link that leads nowhere is something.
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void TarvoDropEndSeparators(std::string& dir) {
  const std::string::size_type root = RootLength(dir);
  while (dir.size() > 1 && dir.size() > root && IsSeparator(dir.back())) dir.pop_back();
}

bool TarvoAbsolutePath(const std::string& dir, std::string& absolute, std::string& why) {
  std::wstring wide;
  if (!ToUtf16(dir, wide) || wide.empty()) {
    why = "not a usable path (not UTF-8, or a zero byte in it)";
    return false;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (length == 0) {
      why = SystemErrorText(::GetLastError());
      return false;
    }
    if (length < full.size()) {
      full.resize(length);
      absolute = ToUtf8(full);
      TarvoDropEndSeparators(absolute);
      return true;
    }
    full.resize(length);  // the room it needs, its terminator included
  }
  why = "the path is too long";
  return false;
}

bool TarvoResolveAbove(const std::string& dir, std::string& resolved, std::string& why) {
  const std::string above = TarvoParentDirectory(dir);
  if (above.empty()) {  // a root: nothing above it to resolve
    resolved = dir;
    return true;
  }
  const std::string base = tarvo::connect::detail::RealPath(above, why);
  if (base.empty()) return false;
  resolved = tarvo::connect::detail::JoinPath(base, dir.substr(above.size() + 1));
  return true;
}

bool TarvoMayWriteIn(const std::string& dir, std::string& why) {
  std::wstring wide;
  if (!ToUtf16(dir, wide) || wide.empty()) {
    why = "not a usable path (not UTF-8, or a zero byte in it)";
    return false;
  }
  // The system's own access check: the directory opened for adding files and directories.
  const HANDLE opened = ::CreateFileW(
      wide.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE, kShareAll, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    why = SystemErrorText(::GetLastError());
    return false;
  }
  ::CloseHandle(opened);
  return true;
}
