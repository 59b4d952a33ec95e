// Windows body of VelTarvoDirectoryHandle: the directory is opened as itself (never through a
// reparse point at its last component), held to the directory rule (its owner ours, no write for
// others: qor_win32::OpenOwnDirectory) and kept open without delete sharing, so that it can be
// neither renamed away nor removed while it is held; every file operation names one file of it
// by its path, which keeps naming the checked directory for that reason. The rule on the parent
// directory that POSIX needs (someone who may write there could rename ours away) is the held
// handle's here.
#include <string>

#include "QorCheck.h"
#include "QorFiles.h"
#include "win32/VelTarvoDirectoryLeaf.h"
#include "win32/VelTarvoWin32Files.h"

namespace {

HRESULT Fail(HRESULT code, const std::string& what, DWORD error) {
  return QorFail(code, what + ": " + qor_win32::ErrorText(error));
}

// A single name of a file in the directory: no separator of either kind, no drive, no stream.
bool IsSingleName(const QorUnicodeString& name) {
  const std::string& text = name.str();
  return !text.empty() && text != "." && text != ".." &&
         text.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

HRESULT NotUsable(const VelTarvoDirectoryHandle& directory, const QorUnicodeString& name) {
  if (!directory.IsOpen()) return QorFail(E_INVALIDARG, "no directory is open");
  return QorFail(E_INVALIDARG, "not a single file name: " + name.str());
}

std::string Joined(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

std::string WithoutTrailingSeparators(std::string path) {
  // "C:\" and "\" keep theirs: they are roots.
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

// A new directory at path that grants its user alone every access.
HRESULT MakeOwnerOnlyDirectory(const std::string& path, const std::string& shown) {
  std::wstring wide;
  if (!veltarvo_win32::WidePath(path, wide)) return E_INVALIDARG;
  DWORD error = 0;
  const qor_win32::OwnSids* own = qor_win32::OwnSids::Get(error);
  if (own == nullptr) return Fail(E_FAIL, "cannot tell this user", error);
  qor_win32::OwnerOnlySecurity security;
  if (!security.Make(own->User(), true, error)) {
    return Fail(E_FAIL, "cannot describe the directory " + shown, error);
  }
  if (QorWin32().CreateDirectoryW(wide.c_str(), security.Attributes())) return S_OK;
  error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return S_OK;
  return Fail(error == ERROR_PATH_NOT_FOUND ? VEL_E_NO_DIRECTORY : E_FAIL,
              "cannot create the directory " + shown, error);
}

}  // namespace

HRESULT VelTarvoDirectoryHandle::OpenChecked(const Opened* parent, const QorUnicodeString& path,
                                             Kind, bool make, std::shared_ptr<const Opened>& out) {
  out.reset();
  const std::string given = path.str();
  if (given.empty() || given.find('\0') != std::string::npos) {
    return QorFail(E_INVALIDARG, "an empty directory path, or one holding a zero byte");
  }
  const std::string own =
      WithoutTrailingSeparators(parent != nullptr ? Joined(parent->path, given) : given);
  if (make) {
    const HRESULT made = MakeOwnerOnlyDirectory(own, path.str());
    if (FAILED(made)) return made;
  }
  QorHandle dir;
  const HRESULT opened = qor_win32::OpenOwnDirectory(own, dir);
  if (FAILED(opened)) {
    if (opened == E_INVALIDARG) return opened;
    const std::string why = QorGetLastErrorText();
    if (opened == E_ACCESSDENIED) {
      // The directory rule's refusal; a reparse point is named as POSIX names a link.
      return QorFail(E_ACCESSDENIED, why.find("symbolic link") != std::string::npos
                                         ? "it is a symbolic link"
                                         : why);
    }
    if (why == "it is not a directory") {
      return QorFail(make ? E_ACCESSDENIED : VEL_E_NO_DIRECTORY, why);
    }
    veltarvo_win32::Facts facts;
    DWORD error = 0;
    if (!veltarvo_win32::FactsOf(own, facts, error) &&
        (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
      return QorFail(VEL_E_NO_DIRECTORY, "it does not exist");
    }
    return QorFail(E_FAIL, "cannot open " + path.str() + ": " + why);
  }
  auto result = std::make_shared<Opened>();
  result->dir = std::move(dir);
  result->path = own;
  out = std::move(result);
  return S_OK;
}

bool VelTarvoDirectoryHandle::StillLinked(const Opened& opened) {
  // Held without delete sharing, the directory cannot have been removed meanwhile; its name is
  // looked at all the same, in case it was opened by a path that no longer leads to it.
  veltarvo_win32::Facts facts;
  DWORD error = 0;
  BY_HANDLE_FILE_INFORMATION info{};
  return veltarvo_win32::FactsOf(opened.path, facts, error) &&
         QorWin32().GetFileInformationByHandle(opened.dir.Get(), &info) &&
         facts.volume == info.dwVolumeSerialNumber &&
         facts.index ==
             ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

bool VelTarvoDirectoryHandle::IsSameDirectory(const VelTarvoDirectoryHandle& other) const {
  if (!IsOpen() || !other.IsOpen()) return false;
  const QorWin32Calls& w = QorWin32();
  BY_HANDLE_FILE_INFORMATION mine{};
  BY_HANDLE_FILE_INFORMATION theirs{};
  return w.GetFileInformationByHandle(opened_->dir.Get(), &mine) &&
         w.GetFileInformationByHandle(other.opened_->dir.Get(), &theirs) &&
         mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
}

HRESULT VelTarvoDirectoryHandle::ReadFile(const QorUnicodeString& name, std::size_t maxBytes,
                                          std::string& content) const {
  content.clear();
  if (!IsOpen() || !IsSingleName(name)) return NotUsable(*this, name);
  return QorReadFile(QorUnicodeString(Joined(opened_->path, name.str())), maxBytes, content,
                     QorLinkAtPath::kRefuse);
}

HRESULT VelTarvoDirectoryHandle::ReplaceFile(const QorUnicodeString& name, std::string_view content,
                                             Durability) const {
  if (!IsOpen() || !IsSingleName(name)) return NotUsable(*this, name);
  // The framework's replace writes the temporary file through to the disk before the move.
  return QorReplaceFile(QorUnicodeString(Joined(opened_->path, name.str())), content);
}

HRESULT VelTarvoDirectoryHandle::OpenFile(const QorUnicodeString& name, const char* mode,
                                          QorFileDescriptor& fd) const {
  fd = kQorInvalidFile;
  if (!IsOpen() || !IsSingleName(name)) return NotUsable(*this, name);
  return QorFOpen(QorUnicodeString(Joined(opened_->path, name.str())), mode, fd);
}

HRESULT VelTarvoDirectoryHandle::RemoveFile(const QorUnicodeString& name) const {
  if (!IsOpen() || !IsSingleName(name)) return NotUsable(*this, name);
  const std::string path = Joined(opened_->path, name.str());
  veltarvo_win32::Facts facts;
  DWORD error = 0;
  if (!veltarvo_win32::FactsOf(path, facts, error)) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return S_FALSE;
    return Fail(E_FAIL, "cannot remove " + PathOf(name).str(), error);
  }
  if (facts.isDirectory && !facts.isReparsePoint) {
    return QorFail(E_INVALIDARG, "cannot remove " + PathOf(name).str() + ": a directory");
  }
  std::wstring wide;
  if (!veltarvo_win32::WidePath(path, wide)) return E_INVALIDARG;
  const QorWin32Calls& w = QorWin32();
  // A link to a directory is removed as a directory entry; a file link as a file: never its
  // target.
  const BOOL removed =
      facts.isDirectory ? w.RemoveDirectoryW(wide.c_str()) : w.DeleteFileW(wide.c_str());
  if (removed || GetLastError() == ERROR_FILE_NOT_FOUND) return S_OK;
  return Fail(E_FAIL, "cannot remove " + PathOf(name).str(), GetLastError());
}

QorUnicodeString VelTarvoDirectoryHandle::FileStamp(const QorUnicodeString& name) const {
  if (!IsOpen() || !IsSingleName(name)) return QorUnicodeString();
  veltarvo_win32::Facts facts;
  DWORD error = 0;
  if (!veltarvo_win32::FactsOf(Joined(opened_->path, name.str()), facts, error) ||
      facts.isDirectory || facts.isReparsePoint || !facts.ownedByUs) {
    return QorUnicodeString();
  }
  // The volume's serial number and the file's index on it: the file itself, whatever its name.
  return QorUnicodeString(std::to_string(facts.volume) + ":" + std::to_string(facts.index));
}

HRESULT VelTarvoDirectoryHandle::RemoveFileIfStamped(const QorUnicodeString& name,
                                                     const QorUnicodeString& stamp) const {
  if (stamp.IsEmpty() || FileStamp(name) != stamp) return S_FALSE;
  std::wstring wide;
  if (!veltarvo_win32::WidePath(Joined(opened_->path, name.str()), wide)) return E_INVALIDARG;
  if (QorWin32().DeleteFileW(wide.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return S_OK;
  return Fail(E_FAIL, "cannot remove " + PathOf(name).str(), GetLastError());
}

HRESULT VelTarvoDirectoryHandle::RemoveTree(const QorUnicodeString& name) const {
  if (!IsOpen() || !IsSingleName(name)) return NotUsable(*this, name);
  const std::string path = Joined(opened_->path, name.str());
  const std::string what = "cannot remove " + PathOf(name).str();
  veltarvo_win32::Facts facts;
  DWORD error = 0;
  if (!veltarvo_win32::FactsOf(path, facts, error)) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return S_FALSE;
    return Fail(E_FAIL, what, error);
  }
  if (!facts.isDirectory || facts.isReparsePoint) {
    return QorFail(E_FAIL, what + ": not a directory");
  }
  if (!veltarvo_win32::RemoveTree(path, error)) return Fail(E_FAIL, what, error);
  return S_OK;
}
