// UTF-8 and UTF-16 at the Win32 boundary, and the system's words for an error, through the
// Windows table.
#include "win32/QorWin32Text.h"

#include <climits>

#include "win32/QorWin32Calls.h"

namespace qor_win32 {

// Converts text between UTF-8 and the system's UTF-16, and turns error numbers into words. Both
// conversions make two calls through the table, one to measure and one to fill a buffer of that
// size. They differ on bad input: ToUtf16 refuses it and leaves wide empty, while ToUtf8 has no
// way to report failure and returns an empty string. ErrorText ends in ToUtf8.
bool ToUtf16(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const QorWin32Calls& sys = QorWin32();
  const int length = static_cast<int>(text.size());
  // Refused rather than replaced: a path that is not UTF-8 names no file the caller meant.
  const int needed =
      sys.MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  wide.resize(static_cast<std::size_t>(needed));
  if (sys.MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, &wide[0],
                              needed) != needed) {
    wide.clear();
    return false;
  }
  return true;
}

std::string ToUtf8(std::wstring_view wide) {
  // One UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair, two units, becomes four),
  // so under this limit the needed size fits an int.
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX / 3)) return "";
  const QorWin32Calls& sys = QorWin32();
  const int length = static_cast<int>(wide.size());
  const int needed =
      sys.WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return "";
  std::string text(static_cast<std::size_t>(needed), '\0');
  const int made =
      sys.WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &text[0], needed, nullptr, nullptr);
  text.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
  return text;
}

std::string ErrorText(DWORD error) {
  wchar_t words[512];
  // No arguments are passed, so inserts such as %1 must stay as they are. On failure the length is
  // 0, which leads to "error 1234" below.
  const DWORD length = QorWin32().FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), words, sizeof words / sizeof words[0], nullptr);
  std::wstring_view text(words, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return "error " + std::to_string(error);
  return ToUtf8(text);
}

}  // namespace qor_win32
