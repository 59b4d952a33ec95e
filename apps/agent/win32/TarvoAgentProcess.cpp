// Windows body of TarvoAgentProcess.h: the environment in UTF-16, where the framework and the
// connector kit read it (GetEnvironmentVariableW), and the end through TerminateProcess.
#include "TarvoAgentProcess.h"

#include <windows.h>

#include <cstdlib>

#include "win32/Text.h"

bool TarvoSetEnvironment(const char* name, const std::string& value) {
  std::wstring wideName, wideValue;
  return tarvo::connect::detail::ToUtf16(name, wideName) &&
         tarvo::connect::detail::ToUtf16(value, wideValue) &&
         ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != 0;
}

void TarvoEndProcessNow(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  std::abort();  // TerminateProcess of the calling process does not return
}
