// Windows body of the file functions, through the Windows table: paths become UTF-16 at each call;
// files are created with a DACL that grants this user alone and never through a reparse point at
// the last component (a symbolic link or junction is refused, not followed); a file that others
// read is opened so that it can still be replaced or removed (FILE_SHARE_DELETE); the atomic
// replace moves a temporary file over the target (MoveFileExW), and retries briefly while a
// reader holds the target without that sharing. Every failure leaves its reason as the last error.
#include <algorithm>
#include <string>

#include "QorCheck.h"
#include "QorFiles.h"
#include "common/QorTemporaryName.h"
#include "win32/QorHandle.h"
#include "win32/QorWin32Calls.h"
#include "win32/QorWin32Security.h"
#include "win32/QorWin32Text.h"

namespace {

constexpr int kTemporaryNameAttempts = 100;
// A replace that meets a reader holding the target without delete sharing (a virus scanner, an
// indexer, an editor) waits 2, 4, ... 256 ms between attempts: about half a second in all.
constexpr int kReplaceAttempts = 9;
constexpr DWORD kFirstReplacePauseMs = 2;
// Every share mode: others may read, write, rename or remove a file while it is open, as on
// POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HRESULT Fail(HRESULT code, const std::string& what, DWORD error) {
  return QorFail(code, error == ERROR_SUCCESS ? what : what + ": " + qor_win32::ErrorText(error));
}

// The path as the system takes it. False, with the last error set, when it is empty, holds a
// zero byte (which would cut it short) or is not UTF-8.
bool WidePath(const QorUnicodeString& path, std::wstring& wide, HRESULT& failure) {
  const std::string& text = path.str();
  if (text.empty()) {
    failure = QorFail(E_INVALIDARG, "an empty file path");
  } else if (text.find('\0') != std::string::npos) {
    failure = QorFail(E_INVALIDARG, "file path contains a zero byte");
  } else if (!qor_win32::ToUtf16(text, wide)) {
    failure = QorFail(E_INVALIDARG, "file path is not valid UTF-8");
  } else {
    return true;
  }
  return false;
}

// A descriptor that grants this user alone, for a file about to be made.
HRESULT OwnerOnlyFile(qor_win32::OwnerOnlySecurity& security) {
  DWORD error = 0;
  const qor_win32::OwnSids* own = qor_win32::OwnSids::Get(error);
  if (own == nullptr || !security.Make(own->User(), false, error)) {
    return Fail(E_FAIL, "cannot make a file for this user alone", error);
  }
  return S_OK;
}

bool IsReparsePoint(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return QorWin32().GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

HANDLE ToHandle(QorFileDescriptor fd) {
  return LongToHandle(fd);
}

// The failures a reader's open handle gives a replace, which pass when it lets go.
bool IsHeldByAnother(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

}  // namespace

HRESULT QorFOpen(const QorUnicodeString& path, const char* mode, QorFileDescriptor& fd) {
  fd = kQorInvalidFile;
  const bool append = mode != nullptr && std::string(mode) == "a";
  if (!append && !(mode != nullptr && std::string(mode) == "w")) {
    return Fail(E_INVALIDARG, std::string("unsupported file mode '") + (mode ? mode : "") + "'",
                ERROR_SUCCESS);
  }
  HRESULT failure = S_OK;
  std::wstring wide;
  if (!WidePath(path, wide, failure)) return failure;
  qor_win32::OwnerOnlySecurity security;
  if (FAILED(failure = OwnerOnlyFile(security))) return failure;
  const QorWin32Calls& sys = QorWin32();
  // Opened as it is, never followed: a reparse point at the path is then refused, unchanged.
  QorHandle file(sys.CreateFileW(wide.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, kShareAll,
                                 security.Attributes(), OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.IsValid()) return Fail(E_FAIL, "cannot open '" + path.str() + "'", GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (IsReparsePoint(file.Get(), info)) {
    return Fail(E_FAIL, "cannot open '" + path.str() + "': is a symbolic link or junction",
                ERROR_SUCCESS);
  }
  if (!append && !sys.SetEndOfFile(file.Get())) {
    return Fail(E_FAIL, "cannot empty '" + path.str() + "'", GetLastError());
  }
  fd = HandleToLong(file.Release());
  return S_OK;
}

HRESULT QorFWrite(QorFileDescriptor fd, const void* buffer, std::size_t length,
                  std::size_t& written) {
  written = 0;
  if (fd < 0 || (buffer == nullptr && length > 0)) {
    return Fail(E_INVALIDARG, "write to an invalid file or from a null buffer", ERROR_SUCCESS);
  }
  const QorWin32Calls& sys = QorWin32();
  const char* next = static_cast<const char*>(buffer);
  while (written < length) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - written, 1u << 30));
    DWORD wrote = 0;
    if (!sys.WriteFile(ToHandle(fd), next + written, chunk, &wrote, nullptr)) {
      return Fail(E_FAIL, "cannot write file", GetLastError());
    }
    if (wrote == 0) return Fail(E_FAIL, "cannot write file: nothing was written", ERROR_SUCCESS);
    written += wrote;
  }
  return S_OK;
}

HRESULT QorFClose(QorFileDescriptor fd) {
  if (fd < 0) return Fail(E_INVALIDARG, "close of an invalid file", ERROR_SUCCESS);
  if (!QorWin32().CloseHandle(ToHandle(fd))) {
    return Fail(E_FAIL, "cannot close file", GetLastError());
  }
  return S_OK;
}

HRESULT QorReadFile(const QorUnicodeString& path, std::size_t maxBytes, std::string& content,
                    QorLinkAtPath link) {
  content.clear();
  HRESULT failure = S_OK;
  std::wstring wide;
  if (!WidePath(path, wide, failure)) return failure;
  const QorWin32Calls& sys = QorWin32();
  DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
  if (link == QorLinkAtPath::kRefuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  QorHandle file(sys.CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 flags, nullptr));
  if (!file.IsValid()) {
    const DWORD error = GetLastError();
    // A directory cannot be opened as a file at all: say what it is rather than "access denied".
    const DWORD attributes = sys.GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return QorFail(E_FAIL, "not a regular file");
    }
    return QorFail(E_FAIL, "cannot open the file: " + qor_win32::ErrorText(error));
  }
  // A pipe, a console or another device is refused without reading from it.
  if (sys.GetFileType(file.Get()) != FILE_TYPE_DISK) return QorFail(E_FAIL, "not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!sys.GetFileInformationByHandle(file.Get(), &info)) {
    return QorFail(E_FAIL, "cannot read the file: " + qor_win32::ErrorText(GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return QorFail(E_FAIL, "cannot open the file: it is a symbolic link or junction");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return QorFail(E_FAIL, "not a regular file");
  }
  const auto tooLarge = [maxBytes, &content] {
    content.clear();
    return QorFail(QOR_E_FILE_TOO_LARGE,
                   "the file holds more than " + std::to_string(maxBytes) + " bytes");
  };
  const unsigned long long fileSize =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (fileSize > maxBytes) return tooLarge();
  // As on POSIX: straight into the text, a byte more than the file holds, grown by half when a
  // file grows meanwhile, never past a byte over the limit.
  std::size_t size = 0;
  std::size_t room = static_cast<std::size_t>(fileSize) + 1;
  content.resize(room);
  while (true) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(room - size, 1u << 30));
    DWORD got = 0;
    if (!sys.ReadFile(file.Get(), &content[size], ask, &got, nullptr)) {
      const DWORD error = GetLastError();
      content.clear();
      return QorFail(E_FAIL, "cannot read the file: " + qor_win32::ErrorText(error));
    }
    if (got == 0) break;
    size += got;
    if (size > maxBytes) return tooLarge();
    if (size < room) continue;
    room = std::min(maxBytes + 1, room + std::max<std::size_t>(64 * 1024, room / 2));
    content.resize(room);
  }
  content.resize(size);
  return S_OK;
}

HRESULT QorReplaceFile(const QorUnicodeString& path, std::string_view content) {
  HRESULT failure = S_OK;
  std::wstring wideTarget;
  if (!WidePath(path, wideTarget, failure)) return failure;
  qor_win32::OwnerOnlySecurity security;
  if (FAILED(failure = OwnerOnlyFile(security))) return failure;
  const QorWin32Calls& sys = QorWin32();
  const std::string& target = path.str();
  std::wstring wideTemporary;
  HANDLE made = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && made == INVALID_HANDLE_VALUE &&
                        (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
       ++attempt) {
    qor_win32::ToUtf16(qor_files::TemporaryNameBeside(target), wideTemporary);
    made = sys.CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, security.Attributes(),
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  if (made == INVALID_HANDLE_VALUE) {
    return Fail(E_FAIL, "cannot create a file beside " + target, error);
  }
  std::size_t written = 0;
  const HRESULT wrote = QorFWrite(HandleToLong(made), content.data(), content.size(), written);
  const HRESULT closed = QorFClose(HandleToLong(made));
  if (FAILED(wrote) || FAILED(closed)) {
    const std::string reason = QorGetLastErrorText();
    sys.DeleteFileW(wideTemporary.c_str());
    return QorFail(E_FAIL, "cannot write " + target + ": " + reason);
  }
  DWORD pause = kFirstReplacePauseMs;
  for (int attempt = 1;; ++attempt) {
    if (sys.MoveFileExW(wideTemporary.c_str(), wideTarget.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return S_OK;
    }
    error = GetLastError();
    if (attempt == kReplaceAttempts || !IsHeldByAnother(error)) break;
    sys.Sleep(pause);
    pause *= 2;
  }
  sys.DeleteFileW(wideTemporary.c_str());
  return Fail(E_FAIL, "cannot write " + target, error);
}
