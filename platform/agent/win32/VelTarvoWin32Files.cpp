// File-system steps of the agent components' Windows leaves.
#include "win32/VelTarvoWin32Files.h"

#include "QorCheck.h"

namespace veltarvo_win32 {
namespace {

constexpr int kDeepestTree = 256;

bool RemoveContents(const std::wstring& dir, int depth, DWORD& firstError) {
  const QorWin32Calls& w = QorWin32();
  const auto failed = [&firstError](DWORD error) {
    if (firstError == 0) firstError = error;
    return false;
  };
  if (depth > kDeepestTree) return failed(ERROR_CANT_RESOLVE_FILENAME);
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = dir + L"\\*";
  HANDLE listing = w.FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || failed(error);
  }
  bool ok = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = dir + L"\\" + name;
    const DWORD attributes = found.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      // A read-only file refuses deletion; its owner may clear the mark.
      w.SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction or a link to a directory goes as itself; only a real directory is entered.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
          !RemoveContents(path, depth + 1, firstError)) {
        ok = false;
        continue;
      }
      if (!w.RemoveDirectoryW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        ok = failed(GetLastError());
      }
    } else if (!w.DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      ok = failed(GetLastError());
    }
  } while (w.FindNextFileW(listing, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) ok = failed(GetLastError());
  w.FindClose(listing);
  return ok;
}

}  // namespace

bool WidePath(const std::string& path, std::wstring& wide) {
  if (path.empty() || path.find('\0') != std::string::npos || !qor_win32::ToUtf16(path, wide)) {
    QorSetLastError(E_INVALIDARG, "the path is empty, holds a zero byte or is not UTF-8");
    return false;
  }
  return true;
}

bool FactsOf(const std::string& path, Facts& facts, DWORD& error) {
  facts = Facts();
  error = 0;
  std::wstring wide;
  if (!WidePath(path, wide)) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  const QorWin32Calls& w = QorWin32();
  QorHandle file(w.CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.IsValid()) {
    error = GetLastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!w.GetFileInformationByHandle(file.Get(), &info)) {
    error = GetLastError();
    return false;
  }
  facts.exists = true;
  facts.isReparsePoint = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.ownedByUs = qor_win32::IsOwnedByUs(file.Get(), SE_FILE_OBJECT);
  facts.volume = info.dwVolumeSerialNumber;
  facts.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool RemoveTree(const std::string& path, DWORD& error) {
  error = 0;
  std::wstring wide;
  if (!WidePath(path, wide)) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  bool ok = RemoveContents(wide, 0, error);
  if (!QorWin32().RemoveDirectoryW(wide.c_str())) {
    if (error == 0) error = GetLastError();
    ok = false;
  }
  return ok;
}

}  // namespace veltarvo_win32
