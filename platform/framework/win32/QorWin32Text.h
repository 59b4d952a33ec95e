// Texts at the Win32 boundary: the framework keeps UTF-8, the system takes and gives UTF-16, and
// tells an error by a number whose words it keeps. The one place where texts are converted, so
// that a path or a name with non-ASCII letters means the same on both sides. Windows leaf.
// Thread-safety: stateless; any thread.
#pragma once

#include "win32/QorWindows.h"

#include <string>
#include <string_view>

namespace qor_win32 {

// text as UTF-16 for a Win32 call. False when text is not well-formed UTF-8 (wide is empty then).
bool ToUtf16(std::string_view text, std::wstring& wide);
// A text the system gave, as UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view wide);
// The system's words for the Win32 error code, without the final period and line break ("error
// 1234" when it has none).
std::string ErrorText(DWORD error);

}  // namespace qor_win32
