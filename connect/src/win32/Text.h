// Texts at the kit's Win32 boundary: UTF-8 inside, UTF-16 at every call, and the system's words
// for an error (the environment, read the same way, is Files.h's EnvironmentValue). The kit's own small copy of what the
// framework's Windows leaf does, since the kit links none of the agent's code. Windows leaf.
// Thread-safety: stateless; any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tarvo::connect::detail {

// text as UTF-16. False when it is not well-formed UTF-8 or holds a zero byte.
bool ToUtf16(std::string_view text, std::wstring& wide);
// A text of the system as UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view wide);
// The system's words for a Win32 or Winsock error code, without the final period.
std::string SystemErrorText(DWORD error);

}  // namespace tarvo::connect::detail
