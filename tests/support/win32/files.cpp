// File checks for the tests, through the system's wide-character calls.
#include <windows.h>

#include <string>

#include "support/files.h"

namespace test_support {
namespace {

// Turns UTF-8 paths into UTF-16 for the system's wide calls, to look a file up and to change the
// working directory for a scope. The constructor keeps the old directory as UTF-8 in saved_, and
// Restore, called by a test or by the destructor, converts it back.
std::wstring Wide(const std::string& text) {
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
  if (needed > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &wide[0], needed);
  return wide;
}

}  // namespace

bool FileExists(const std::string& path) {
  return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& dir) {
  wchar_t saved[MAX_PATH + 1];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH + 1, saved);
  // A buffer that is too small gives the size needed, which is above MAX_PATH; the directory is
  // then left as it was.
  if (length == 0 || length > MAX_PATH) return;
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, saved, static_cast<int>(length), nullptr, 0,
                                           nullptr, nullptr);
  saved_.assign(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, saved, static_cast<int>(length), &saved_[0], needed, nullptr,
                        nullptr);
  changed_ = ::SetCurrentDirectoryW(Wide(dir).c_str()) != 0;
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  Restore();
}

bool ScopedWorkingDirectory::Restore() {
  if (!changed_) return false;
  // Cleared before the call, so the destructor does nothing after an explicit Restore, even a
  // failed one.
  changed_ = false;
  return ::SetCurrentDirectoryW(Wide(saved_).c_str()) != 0;
}

}  // namespace test_support
