// Windows body of the connector kit's file-system calls (see Files.h): paths become UTF-16 at
// every call; what the kit creates gets a DACL that grants this user alone; a reparse point (a
// symbolic link or junction) at the last component is refused, never followed, and removed as
// itself; files are opened so that others may still read, replace or remove them.
#include "Files.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "tarvo/connect/Errors.h"
#include "win32/Text.h"

namespace tarvo::connect::detail {
namespace {

// Carries out path, directory and small-file work directly on the Win32 API, with UTF-8 strings
// outside and UTF-16 inside. Failures leave in two ways: the probing and directory-preparing calls
// return a state or false and fill an error string, while making a unique directory, writing and
// removing throw Error. Creation goes through OwnerOnly, which builds its DACL from the user SID
// that OwnUser caches; CheckOwnDirectory later compares an existing directory's owner and DACL
// with the same cached SIDs. MakeOwnDirectory ties these together: look, create what is missing,
// then check whatever is there, whoever created it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kUniqueNameAttempts = 100;
constexpr int kMostDepth = 64;  // a request directory has no deep trees

// Closes the handle on scope exit, so the early returns and throws below need no cleanup of their
// own. Copying is deleted because two copies would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (IsValid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  // Both values are tested because Win32 is not uniform: CreateFileW reports failure as
  // INVALID_HANDLE_VALUE, while other calls return null.
  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

std::string Why(DWORD error) {
  return SystemErrorText(error);
}

// For the functions that throw. Those that report through an error string call ToUtf16 themselves
// and also turn away an empty path, which this one lets through to the system call.
std::wstring Wide(const std::string& path) {
  std::wstring wide;
  if (!ToUtf16(path, wide))
    throw Error("not a usable path (not UTF-8, or a zero byte in it): " + path);
  return wide;
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The SID of kind (TokenUser, TokenOwner) in this process's token; empty when it cannot be read.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS kind) {
  std::vector<BYTE> sid;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  // The first call is expected to fail and only fills in the size. If it cannot even do that,
  // needed stays 0 and the result is an empty SID.
  DWORD needed = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &needed);
  std::vector<DWORD> buffer(needed / sizeof(DWORD) + 1);
  if (needed != 0 &&
      ::GetTokenInformation(token, kind, buffer.data(),
                            static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &needed)) {
    // The Sid and Owner pointers lead into buffer itself, so the bytes are copied out before
    // buffer goes away. Any kind other than TokenUser is read as TOKEN_OWNER.
    PSID found = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                   : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    const auto* bytes = static_cast<const BYTE*>(found);
    sid.assign(bytes, bytes + ::GetLengthSid(found));
  }
  ::CloseHandle(token);
  return sid;
}

// This process's user, read from its token once.
const std::vector<BYTE>& OwnUser() {
  // The static is initialised once, even with several threads calling. A failed read is kept too:
  // the SID then stays empty for the life of the process, OwnerOnly throws and IsOwn finds no
  // match with it.
  static const std::vector<BYTE> user = TokenSid(TokenUser);
  return user;
}

// The owner the system gives what this process creates (the user, or for an elevated
// administrator the Administrators group).
const std::vector<BYTE>& OwnDefaultOwner() {
  static const std::vector<BYTE> owner = TokenSid(TokenOwner);
  return owner;
}

// Accepts either SID, since a directory made while elevated may belong to the Administrators group
// instead of the user. A null sid gives false, and an empty cached SID is skipped before EqualSid
// could read it.
bool IsOwn(PSID sid) {
  const std::vector<BYTE>& user = OwnUser();
  const std::vector<BYTE>& owner = OwnDefaultOwner();
  return sid != nullptr && ((!user.empty() && ::EqualSid(sid, const_cast<BYTE*>(user.data()))) ||
                            (!owner.empty() && ::EqualSid(sid, const_cast<BYTE*>(owner.data()))));
}

// A failure to build the known SID gives false, which makes OthersMayWrite count the entry as
// someone else's.
bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE kind) {
  BYTE known[SECURITY_MAX_SID_SIZE];
  // CreateWellKnownSid reads size as the room available and overwrites it with the length used, so
  // it must be set before the call.
  DWORD size = sizeof known;
  return ::CreateWellKnownSid(kind, nullptr, known, &size) && ::EqualSid(sid, known);
}

// A DACL that grants this user alone every access, protected from what the parent would pass
// down; a directory's entry passes down to what is created in it.
class OwnerOnly {
 public:
  // Throws if the user's SID is unknown or a step fails, so an object that exists is ready to be
  // passed to a create call.
  explicit OwnerOnly(bool directory) {
    const std::vector<BYTE>& user = OwnUser();
    if (user.empty()) throw Error("cannot tell this user from the process's token");
    PSID sid = const_cast<BYTE*>(user.data());
    // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID as SidStart, so that DWORD is
    // taken off before the whole SID length is added. For a 28-byte SID: 8 + 12 - 4 + 28 = 44
    // bytes.
    const DWORD bytes = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) -
                                           sizeof(DWORD) + ::GetLengthSid(sid));
    // DWORD elements give the ACL the alignment it needs. The division rounds down, so one more
    // element covers a remainder: 44 bytes get 12 elements, 48 bytes.
    acl_.assign(bytes / sizeof(DWORD) + 1, 0);
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    // With both flags, files and subdirectories created inside a directory receive the same entry.
    // A file has nothing to pass down, so it gets none.
    const DWORD inherit = directory ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    if (!::InitializeAcl(acl, bytes, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      throw Error("cannot make a file for this user alone: " + Why(::GetLastError()));
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  // attributes_ points to descriptor_, which points into acl_. A copy would still point into the
  // original, hence no copying, and the object must outlive the call that uses Attributes().
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  std::vector<DWORD> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Whether dacl lets anyone but this user (or SYSTEM and the Administrators group, which may take
// any file anyway) add, remove or rename entries of the directory, or change the directory. A
// null DACL grants everyone everything; an allowing entry of a kind not read here counts as
// someone else's.
bool OthersMayWrite(const ACL* dacl) {
  if (dacl == nullptr) return true;
  // FILE_DELETE_CHILD and DELETE cover removing and renaming; WRITE_DAC and WRITE_OWNER are
  // included because their holder could grant itself the rest. Read and traverse rights are left
  // out, so an entry with those alone does not count.
  constexpr ACCESS_MASK kWrite = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                 DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    // An entry that cannot be read counts as a grant to others, so that the doubt leads to a
    // refusal.
    if (!::GetAce(const_cast<ACL*>(dacl), i, &entry)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // An inherit-only entry applies to what is created below the directory and not to the
    // directory itself.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const BYTE type = header->AceType;
    const bool allows =
        type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
        type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
        type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // Denying and other entry types are passed over, since they grant nothing. The mask directly
    // follows the header in the allowing types listed, so it can be read through
    // ACCESS_ALLOWED_ACE before the exact type is settled.
    if (!allows || (allowed->Mask & kWrite) == 0) continue;
    // The other allowing types may carry more fields or a condition, so only the plain type goes
    // on to have its SID read at SidStart.
    if (type != ACCESS_ALLOWED_ACE_TYPE) return true;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    // The owner-rights SID stands for whoever owns the directory, and CheckOwnDirectory tests the
    // owner separately.
    if (IsOwn(sid) || IsWellKnown(sid, WinLocalSystemSid) ||
        IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
        IsWellKnown(sid, WinCreatorOwnerRightsSid)) {
      continue;
    }
    return true;
  }
  return false;
}

// Takes a drive with a separator ("C:\x", "C:/x") or two leading separators ("\\server\share").
// "C:x" and "\x" are refused because they depend on the current directory or drive.
bool IsAbsolute(const std::string& path) {
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool share = path.size() >= 3 && (path[0] == '\\' || path[0] == '/') &&
                     (path[1] == '\\' || path[1] == '/');
  return drive || share;
}

// The local application-data directory, when its variable holds an absolute path.
std::string LocalAppData() {
  std::string value;
  // An unset variable and a relative value look the same to the callers: both give an empty
  // string, and no default directory is built from it.
  return EnvironmentValue("LOCALAPPDATA", value) && IsAbsolute(value) ? value : "";
}

// Removes the directory entry at path (wide) as what it is: a reparse point as itself, a real
// directory with everything in it, anything else as a file.
void RemoveEntry(const std::wstring& path, const std::string& shown, int depth) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // An entry that is already gone is what the caller wants, so this is success. It also covers
    // another process removing entries during the walk.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    throw Error("cannot remove " + shown + ": " + Why(error));
  }
  // Deletion refuses a read-only entry, so the attribute is cleared first. The result is not
  // checked: if clearing fails, the removal below reports the error.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The reparse test keeps the walk from descending through a junction into a directory outside
  // the tree.
  if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    if (depth <= 0) throw Error("cannot remove " + shown + ": the tree is too deep");
    WIN32_FIND_DATAW found;
    HANDLE listing = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found,
                                        FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) throw Error("cannot list " + shown + ": " + Why(error));
    } else {
      // Names are collected and the search closed before anything is removed: an open search
      // handle would keep the directory from going away, and each level of the recursion would
      // hold another one.
      std::vector<std::wstring> names;
      do {
        const std::wstring name = found.cFileName;
        // Following "." or ".." would walk the same directory again or climb out of the tree.
        if (name != L"." && name != L"..") names.push_back(name);
      } while (::FindNextFileW(listing, &found));
      ::FindClose(listing);
      for (const std::wstring& name : names) {
        RemoveEntry(path + L"\\" + name, shown + "\\" + ToUtf8(name), depth - 1);
      }
    }
  }
  // A directory link (a junction, a directory symbolic link) goes with RemoveDirectoryW, which
  // removes the link and never what it points to.
  const BOOL removed = directory ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  // The two not-found codes mean that something else removed the entry after its attributes were
  // read.
  if (!removed) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      throw Error("cannot remove " + shown + ": " + Why(error));
    }
  }
}

// Draws one random byte per letter and throws if the source fails, so a predictable name is never
// returned.
std::string RandomLetters(std::size_t count) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<unsigned char> bytes(count);
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw Error("the system's random source is unavailable");
  }
  std::string letters;
  // sizeof counts the terminating zero, so 1 is taken off to leave 62 characters. A byte of 200
  // gives 200 % 62 = 14, the letter O.
  for (unsigned char b : bytes) letters += kLetters[b % (sizeof kLetters - 1)];
  return letters;
}

}  // namespace

std::string DefaultRunDirectory() {
  const std::string base = LocalAppData();
  // An empty result means no default. MakeOwnDirectory refuses an empty path, as it is not
  // absolute.
  return base.empty() ? "" : JoinPath(base, "Tarvo\\run");
}

std::string DefaultTemporaryDirectory() {
  const std::string base = LocalAppData();
  return base.empty() ? "" : JoinPath(base, "Tarvo\\tmp");
}

std::string WhyNoRunDirectory() {
  return "LOCALAPPDATA is not set";
}

const char* HomeVariable() {
  return "LOCALAPPDATA";
}

std::string HomeDirectory() {
  std::string value;
  return EnvironmentValue("USERPROFILE", value) && IsAbsolute(value) ? value : "";
}

const char* PathSeparators() {
  return "\\/";
}

// Adds a backslash only where dir does not already end in a separator: "C:\" and "run" give
// "C:\run", "C:\x" and "run" give "C:\x\run". An empty dir leaves name relative.
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

// "C:\x\run" gives "C:\x" and "run"; "C:\run" gives "C:\" and "run". A path without a separator
// has an empty dir, and one that ends in a separator has an empty name.
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
  const std::string::size_type separator = path.find_last_of("\\/");
  if (separator == std::string::npos) {
    dir.clear();
    name = path;
    return;
  }
  // The root keeps its separator ("C:\", "\"): without it, it would name another directory.
  const bool root = separator == 0 || (separator == 2 && path[1] == ':');
  dir = path.substr(0, root ? separator + 1 : separator);
  name = path.substr(separator + 1);
}

// Opens the target and asks the system for the name behind the handle, so links along the path are
// resolved and the path must exist. An empty result means failure, with the reason in error.
std::string RealPath(const std::string& path, std::string& error) {
  std::wstring wide;
  if (!ToUtf16(path, wide) || wide.empty()) {
    error = "not a usable path";
    return "";
  }
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Asking for attributes
  // alone lets this work on files whose contents this user may not read.
  Handle opened(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.IsValid()) {
    error = Why(::GetLastError());
    return "";
  }
  std::wstring resolved(MAX_PATH, L'\0');
  // The needed length can change between calls if something on the path is renamed, so the call is
  // repeated, but a bounded number of times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        opened.Get(), &resolved[0], static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
    if (length == 0) {
      error = Why(::GetLastError());
      return "";
    }
    // On success the length leaves out the terminating zero and is below the buffer size. When the
    // buffer is too small it is the size needed with the zero, which the resize below then
    // provides: with 260 characters of room, a 300-character path returns 301.
    if (length < resolved.size()) {
      resolved.resize(length);
      // The system's own long form: "\\?\C:\..." or "\\?\UNC\server\share\...".
      if (resolved.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        // The UNC form must be tested before the shorter prefix, which it also begins with.
        // "\\?\UNC\server\share" loses 8 characters and gets two backslashes back:
        // "\\server\share".
        resolved = L"\\\\" + resolved.substr(8);
      } else if (resolved.compare(0, 4, L"\\\\?\\") == 0) {
        resolved = resolved.substr(4);
      }
      return ToUtf8(resolved);
    }
    resolved.resize(length);
  }
  error = "the path is too long";
  return "";
}

// Finds out by opening for reading, which lets the system weigh permissions and sharing. A
// directory gives false, because it is opened without FILE_FLAG_BACKUP_SEMANTICS.
bool CanRead(const std::string& path, std::string& error) {
  std::wstring wide;
  if (!ToUtf16(path, wide) || wide.empty()) {
    error = "not a usable path";
    return false;
  }
  Handle opened(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (opened.IsValid()) return true;
  error = Why(::GetLastError());
  return false;
}

// error is filled only with kError. text is cleared once a disk file is open, and after kTooLarge
// or a failed read it may hold the chunks read so far.
ReadOutcome ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& text,
                          std::string& error) {
  std::wstring wide;
  if (!ToUtf16(path, wide) || wide.empty()) {
    error = "not a usable path";
    return ReadOutcome::kError;
  }
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.IsValid()) {
    // Saved at once, because the attribute query below would overwrite the last error.
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) {
      return ReadOutcome::kMissing;
    }
    // Opening a directory this way fails with an ordinary access error, so its attributes are
    // needed to tell it from a file that may not be read.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return ReadOutcome::kNotRegular;
    }
    error = Why(failure);
    return ReadOutcome::kError;
  }
  // A pipe, a console or another device is refused without reading from it.
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return ReadOutcome::kNotRegular;
  text.clear();
  char chunk[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr)) {
      error = Why(::GetLastError());
      return ReadOutcome::kError;
    }
    if (got == 0) return ReadOutcome::kOk;
    // Tested before appending, so text never grows past maxBytes. A file of exactly maxBytes
    // passes. The limit is applied to the bytes read, so it holds even if the file grows
    // meanwhile.
    if (text.size() + got > maxBytes) return ReadOutcome::kTooLarge;
    text.append(chunk, got);
  }
}

// Reads the attributes of the last component itself, so a junction counts as kDirectory here and a
// link whose target is gone is not kMissing. CheckOwnDirectory is what turns links away.
DirectoryState LookAtDirectory(const std::string& dir, std::string& error) {
  std::wstring wide;
  if (!ToUtf16(dir, wide) || wide.empty()) {
    error = "not a usable path";
    return DirectoryState::kError;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) {
      return DirectoryState::kMissing;
    }
    error = Why(failure);
    return DirectoryState::kError;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? DirectoryState::kDirectory
                                                      : DirectoryState::kNotDirectory;
}

// Creates one level. An existing entry counts as success whatever it is, which also settles a race
// between two processes creating it; the caller has to check what is there.
bool MakeDirectory(const std::string& dir, std::string& error) {
  std::wstring wide;
  if (!ToUtf16(dir, wide) || wide.empty()) {
    error = "cannot create " + dir + ": not a usable path";
    return false;
  }
  // OwnerOnly reports by throwing, while this function promises false and an error text.
  try {
    OwnerOnly security(true);
    if (::CreateDirectoryW(wide.c_str(), security.Attributes()) ||
        ::GetLastError() == ERROR_ALREADY_EXISTS) {
      return true;
    }
    error = "cannot create " + dir + ": " + Why(::GetLastError());
  } catch (const Error& e) {
    error = "cannot create " + dir + ": " + e.what();
  }
  return false;
}

// Attributes, owner and DACL are read through one handle, so they describe the same object even if
// the name is given to another one meanwhile.
bool CheckOwnDirectory(const std::string& dir, std::string& error) {
  std::wstring wide;
  if (!ToUtf16(dir, wide) || wide.empty()) {
    error = "cannot use " + dir + ": not a usable path";
    return false;
  }
  // READ_CONTROL is needed to read the owner and the DACL. The reparse flag opens a link itself,
  // so that it can be recognised and refused below.
  Handle opened(::CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!opened.IsValid() || !::GetFileInformationByHandle(opened.Get(), &info)) {
    error = "cannot use " + dir + ": " + Why(::GetLastError());
    return false;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = ::GetSecurityInfo(opened.Get(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
  // owner and dacl point into descriptor, so both are judged before it is freed. After a failed
  // read neither is looked at, and both results lean towards refusal.
  const bool ownOwner = read == ERROR_SUCCESS && IsOwn(owner);
  const bool othersWrite = read != ERROR_SUCCESS || OthersMayWrite(dacl);
  if (descriptor != nullptr) ::LocalFree(descriptor);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = "refusing " + dir + ": it is a symbolic link or junction";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = "refusing " + dir + ": it is not a directory";
  } else if (read != ERROR_SUCCESS) {
    error = "cannot use " + dir + ": " + Why(read);
  } else if (!ownOwner) {
    error = "refusing " + dir + ": it belongs to another user";
  } else if (othersWrite) {
    // Reading or entering exposes nothing; writing would let another user replace a file.
    error = "refusing " + dir + ": others may write to it";
  } else {
    return true;
  }
  return false;
}

// Creates at most the last two levels: for "C:\x\Tarvo\run" it can make Tarvo and run, but C:\x
// must exist. The parent is not checked for ownership; the directory itself is, even when it was
// just created.
bool MakeOwnDirectory(const std::string& dir, std::string& error) {
  if (!IsAbsolute(dir)) {
    error = "no usable directory \"" + dir + "\" (set LOCALAPPDATA, or name an absolute one)";
    return false;
  }
  // The reason of a failed look is dropped, because CheckOwnDirectory meets the same trouble and
  // reports it.
  std::string ignored;
  if (LookAtDirectory(dir, ignored) == DirectoryState::kMissing) {
    std::string parent, name;
    SplitPath(dir, parent, name);
    if (!parent.empty() && LookAtDirectory(parent, ignored) == DirectoryState::kMissing &&
        !MakeDirectory(parent, error)) {
      return false;
    }
    if (!MakeDirectory(dir, error)) return false;
  }
  return CheckOwnDirectory(dir, error);
}

// CreateDirectoryW fails on a name that exists, so the path returned is one this call created.
// base must already exist.
std::string MakeUniqueDirectory(const std::string& base, const std::string& prefix) {
  OwnerOnly security(true);
  // Starts as a collision so that the loop is entered. Only a name already taken leads to another
  // try; any other failure, such as a missing base, ends the loop at once and is thrown.
  DWORD failure = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < kUniqueNameAttempts && failure == ERROR_ALREADY_EXISTS;
       ++attempt) {
    const std::string path = JoinPath(base, prefix + RandomLetters(6));
    if (::CreateDirectoryW(Wide(path).c_str(), security.Attributes())) return path;
    failure = ::GetLastError();
  }
  throw Error("cannot create a request directory in " + base + ": " + Why(failure));
}

void WriteFileNoFollow(const std::string& path, const std::string& text) {
  OwnerOnly security(false);
  // OPEN_ALWAYS keeps existing contents until the handle has been checked; a mode that truncates
  // on opening would act before the link test. The security attributes take effect only if this
  // call creates the file.
  Handle file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, kShareAll, security.Attributes(),
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (!file.IsValid()) throw Error("cannot write " + path + ": " + Why(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    throw Error("cannot write " + path + ": it is a symbolic link or junction");
  }
  // The new handle stands at offset 0, so this cuts an existing file to nothing. Otherwise a
  // shorter text would leave the end of the old contents behind it.
  if (!::SetEndOfFile(file.Get()))
    throw Error("cannot write " + path + ": " + Why(::GetLastError()));
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    // WriteFile takes a 32-bit count, so a larger text is split: 2.5 GiB goes out as 1, 1 and 0.5
    // GiB. The loop also continues after a partial write.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
    // A successful call that wrote nothing would repeat forever, so it counts as a failure.
    if (!::WriteFile(file.Get(), text.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      throw Error("cannot write " + path + ": " + Why(::GetLastError()));
    }
    done += wrote;
  }
}

// A link whose target is gone still exists here. Any failure to read the attributes, a refused
// access included, gives false.
bool PathExists(const std::string& path) {
  std::wstring wide;
  // The attributes of a link itself: it is not followed.
  return ToUtf16(path, wide) && !wide.empty() &&
         ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveTree(const std::string& dir) {
  std::wstring wide;
  if (!ToUtf16(dir, wide) || wide.empty()) throw Error("refusing to remove \"" + dir + "\"");
  // Never a root ("C:\", "\\server\share\", "\"), whatever separators end it.
  std::wstring trimmed = wide;
  while (trimmed.size() > 1 && IsSeparator(trimmed.back())) trimmed.pop_back();
  if ((trimmed.size() == 1 && IsSeparator(trimmed[0])) ||
      (trimmed.size() == 2 && trimmed[1] == L':')) {
    throw Error("refusing to remove \"" + dir + "\"");
  }
  // dir itself uses the first of the 64 levels, so a directory nested 64 levels below it makes the
  // walk throw. A dir that does not exist counts as removed.
  RemoveEntry(wide, dir, kMostDepth);
}

}  // namespace tarvo::connect::detail
