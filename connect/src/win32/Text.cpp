// UTF-8 and UTF-16, error words and the environment for the kit's Windows leaf.
#include "win32/Text.h"

#include <climits>

#include "Files.h"

namespace tarvo::connect::detail {

bool ToUtf16(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<std::size_t>(INT_MAX) || text.find('\0') != std::string::npos) {
    return false;
  }
  const int length = static_cast<int>(text.size());
  const int needed =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  wide.resize(static_cast<std::size_t>(needed));
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, &wide[0], needed) !=
      needed) {
    wide.clear();
    return false;
  }
  return true;
}

std::string ToUtf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX / 3)) return "";
  const int length = static_cast<int>(wide.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return "";
  std::string text(static_cast<std::size_t>(needed), '\0');
  const int made =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &text[0], needed, nullptr, nullptr);
  text.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
  return text;
}

std::string SystemErrorText(DWORD error) {
  wchar_t words[512];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        words, sizeof words / sizeof words[0], nullptr);
  std::wstring_view text(words, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return "error " + std::to_string(error);
  return ToUtf8(text);
}

bool EnvironmentValue(const char* name, std::string& value) {
  value.clear();
  std::wstring wideName;
  if (!ToUtf16(name, wideName) || wideName.empty()) return false;
  std::wstring wide(256, L'\0');
  for (;;) {
    // An empty value gives 0 too: the last error tells it from a missing variable.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wideName.c_str(), &wide[0], static_cast<DWORD>(wide.size()));
    if (length == 0) return ::GetLastError() == ERROR_SUCCESS;
    if (length < wide.size()) {
      wide.resize(length);
      value = ToUtf8(wide);
      return true;
    }
    wide.resize(length);  // the room it needs, its terminator included
  }
}

}  // namespace tarvo::connect::detail
