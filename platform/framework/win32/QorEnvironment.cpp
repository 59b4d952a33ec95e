// Windows body of reading the environment (see common/QorOs.h): the process's own environment,
// read in UTF-16 through the Windows table and kept as UTF-8. Each distinct value is kept for the
// life of the process, so that a text once handed out stays valid however the variable changes
// (the environment changes rarely; what is kept grows with the values seen, not with the calls).
#include <mutex>
#include <set>
#include <string>

#include "common/QorOs.h"
#include "win32/QorWin32Calls.h"
#include "win32/QorWin32Text.h"

namespace qor_os {

const char* EnvironmentValue(const char* name) {
  std::wstring wideName;
  if (!qor_win32::ToUtf16(name, wideName)) return nullptr;
  const QorWin32Calls& sys = QorWin32();
  std::wstring value(256, L'\0');
  for (;;) {
    // An empty value gives 0 too: the last error tells it from a missing variable.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        sys.GetEnvironmentVariableW(wideName.c_str(), &value[0], static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() != ERROR_SUCCESS) return nullptr;
      value.clear();
      break;
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);  // the room it needs, its terminator included
  }
  static std::mutex mutex;
  static auto* kept = new std::set<std::string>;  // never freed: the texts live for the process
  const std::string text = qor_win32::ToUtf8(value);
  std::lock_guard<std::mutex> lock(mutex);
  return kept->insert(text).first->c_str();
}

}  // namespace qor_os
