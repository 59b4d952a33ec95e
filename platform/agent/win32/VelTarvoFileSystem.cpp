// Windows bodies of the agent components' file-system calls (see src/VelTarvoFileSystem.h),
// through the framework's Windows table: paths in UTF-16 at every call, the last component never
// followed, directories made for their user alone.
#include "../src/VelTarvoFileSystem.h"

#include <string>
#include <utility>
#include <vector>

#include "QorCheck.h"
#include "win32/VelTarvoWin32Files.h"

namespace veltarvo_fs {
namespace {

HRESULT Fail(const std::string& what, DWORD error) {
  return QorFail(E_FAIL, what + ": " + qor_win32::ErrorText(error));
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

HANDLE AsHandle(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

}  // namespace

bool Exists(const std::string& path) {
  veltarvo_win32::Facts facts;
  DWORD error = 0;
  QorKeepLastError keep;
  return veltarvo_win32::FactsOf(WithoutTrailingSeparators(path), facts, error);
}

bool IsDirectory(const std::string& path) {
  std::wstring wide;
  QorKeepLastError keep;
  if (!veltarvo_win32::WidePath(path, wide)) return false;
  const DWORD attributes = QorWin32().GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

PathFacts Inspect(const std::string& path) {
  PathFacts facts;
  veltarvo_win32::Facts found;
  DWORD error = 0;
  QorKeepLastError keep;
  if (!veltarvo_win32::FactsOf(WithoutTrailingSeparators(path), found, error)) return facts;
  facts.exists = true;
  facts.isLink = found.isReparsePoint;
  facts.isDirectory = found.isDirectory && !found.isReparsePoint;
  facts.isRegular = !found.isDirectory && !found.isReparsePoint;
  facts.ownedByUs = found.ownedByUs;
  facts.mode = 0;  // no permission bits: the DACL holds what others may do
  facts.device = found.volume;
  facts.inode = found.index;
  return facts;
}

HRESULT MakeDirectory(const std::string& path) {
  if (path.empty()) return QorFail(E_INVALIDARG, "an empty directory path");
  std::wstring wide;
  if (!veltarvo_win32::WidePath(path, wide)) return E_INVALIDARG;
  DWORD error = 0;
  const qor_win32::OwnSids* own = qor_win32::OwnSids::Get(error);
  if (own == nullptr) return Fail("cannot tell this user", error);
  qor_win32::OwnerOnlySecurity security;
  if (!security.Make(own->User(), true, error)) {
    return Fail("cannot describe the directory " + path, error);
  }
  if (QorWin32().CreateDirectoryW(wide.c_str(), security.Attributes())) return S_OK;
  error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && IsDirectory(path)) return S_OK;
  return Fail("cannot create the directory " + path, error);
}

HRESULT RemoveTree(const std::string& path) {
  if (path.empty()) return QorFail(E_INVALIDARG, "an empty directory path");
  const std::string what = "cannot remove " + path;
  veltarvo_win32::Facts facts;
  DWORD error = 0;
  if (!veltarvo_win32::FactsOf(WithoutTrailingSeparators(path), facts, error)) {
    return Fail(what, error);
  }
  // A link to a directory is not its directory.
  if (!facts.isDirectory || facts.isReparsePoint) {
    return QorFail(E_FAIL, what + ": not a directory");
  }
  if (!veltarvo_win32::RemoveTree(WithoutTrailingSeparators(path), error)) {
    return Fail(what, error);
  }
  return S_OK;
}

HRESULT RemoveFile(const std::string& path) {
  if (path.empty()) return S_FALSE;
  veltarvo_win32::Facts facts;
  DWORD error = 0;
  if (!veltarvo_win32::FactsOf(path, facts, error)) {
    return IsMissing(error) ? S_FALSE : Fail("cannot remove " + path, error);
  }
  if (facts.isDirectory && !facts.isReparsePoint) {
    return QorFail(E_INVALIDARG, "cannot remove " + path + ": a directory");
  }
  std::wstring wide;
  if (!veltarvo_win32::WidePath(path, wide)) return E_INVALIDARG;
  const QorWin32Calls& w = QorWin32();
  const BOOL removed =
      facts.isDirectory ? w.RemoveDirectoryW(wide.c_str()) : w.DeleteFileW(wide.c_str());
  if (removed || IsMissing(GetLastError())) return S_OK;
  return Fail("cannot remove " + path, GetLastError());
}

unsigned long ProcessId() {
  return QorWin32().GetCurrentProcessId();
}

HRESULT Rename(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (!veltarvo_win32::WidePath(from, wideFrom) || !veltarvo_win32::WidePath(to, wideTo)) {
    return E_INVALIDARG;
  }
  if (QorWin32().MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return S_OK;
  }
  return Fail("cannot rename " + from + " to " + to, GetLastError());
}

std::vector<std::string> MappedSharedMemoryNames() {
  // A mapping lives as long as a process holds it, so none is ever left to clear.
  return {};
}

HRESULT AppendFile::Open(const std::string& path, bool truncate) {
  Close();
  std::wstring wide;
  if (!veltarvo_win32::WidePath(path, wide)) return E_INVALIDARG;
  DWORD error = 0;
  const qor_win32::OwnSids* own = qor_win32::OwnSids::Get(error);
  qor_win32::OwnerOnlySecurity security;
  if (own == nullptr || !security.Make(own->User(), false, error)) {
    return QorFail(E_FAIL, qor_win32::ErrorText(error));
  }
  const QorWin32Calls& w = QorWin32();
  // Appends only; readers and a later replace or removal are never kept out.
  QorHandle file(w.CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               security.Attributes(), truncate ? CREATE_ALWAYS : OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.IsValid()) return QorFail(E_FAIL, qor_win32::ErrorText(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!w.GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      w.GetFileType(file.Get()) != FILE_TYPE_DISK) {
    return QorFail(E_FAIL, "not a regular file");
  }
  size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // The system keeps handle values within 32 bits.
  fd_ = static_cast<int>(reinterpret_cast<std::intptr_t>(file.Release()));
  return S_OK;
}

void AppendFile::Close() {
  if (fd_ >= 0) QorWin32().CloseHandle(AsHandle(fd_));
  fd_ = -1;
  size_ = 0;
}

HRESULT AppendFile::Write(const char* data, std::size_t size) {
  if (fd_ < 0) return QorFail(E_FAIL, "the file is not open");
  const QorWin32Calls& w = QorWin32();
  std::size_t done = 0;
  while (done < size) {
    const DWORD chunk = size - done > 1u << 30 ? 1u << 30 : static_cast<DWORD>(size - done);
    DWORD written = 0;
    if (!w.WriteFile(AsHandle(fd_), data + done, chunk, &written, nullptr)) {
      return Fail("cannot write the file", GetLastError());
    }
    if (written == 0) return QorFail(E_FAIL, "cannot write the file: nothing was written");
    done += written;
    size_ += written;
  }
  return S_OK;
}

}  // namespace veltarvo_fs
