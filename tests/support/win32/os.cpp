// Windows body of what the tests ask of the system (see support/os.h).
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <climits>
#include <random>
#include <vector>

#include "support/os.h"

namespace test_support {
namespace {

// Gives the tests one set of system helpers on Windows: environment, directories, access lists,
// links and process facts. Names and paths come in as UTF-8, pass through Wide to the wide calls,
// and come back through Narrow. The access helpers work on a file's DACL: IsOwnersAlone compares
// its entries with the SID from OwnUser, and LetOthersIn adds an entry for everyone. Calls with no
// counterpart here, such as fork, answer with a fixed failure value.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return L"";
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
  if (needed > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &wide[0], needed);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return "";
  const int length = static_cast<int>(wide.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &text[0], needed, nullptr, nullptr);
  }
  return text;
}

// Returns the SID of the process's user as bytes, or an empty vector when the token cannot be
// opened or read. The first query fails on purpose and only reports the size needed.
std::vector<BYTE> OwnUser() {
  std::vector<BYTE> sid;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  // Rounded up to whole DWORDs: 44 bytes give 12 of them, which is 48 bytes.
  std::vector<DWORD> buffer(needed / sizeof(DWORD) + 1);
  if (::GetTokenInformation(token, TokenUser, buffer.data(),
                            static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &needed)) {
    PSID found = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(found);
    // The SID lies inside buffer, so it is copied out before buffer goes.
    sid.assign(bytes, bytes + ::GetLengthSid(found));
  }
  ::CloseHandle(token);
  return sid;
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  std::string made = Narrow(text);
  ::LocalFree(text);
  return made;
}

}  // namespace

bool UnderWine() {
  // Wine's ntdll exports this function and Windows' own does not. The answer cannot change while
  // the process runs, so it is looked up once.
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

void SetEnvironment(const char* name, const char* value) {
  // The C library's copy and the process's block both: _wputenv_s keeps them in step, but removes
  // a variable set to "", which the process's block keeps.
  const std::wstring wideName = Wide(name);
  // The order of the two steps matters: for "" the C library's call also drops the variable from
  // the process's block, and SetEnvironmentVariableW then puts it back empty. A null value removes
  // it from both.
  if (value != nullptr && *value != '\0') {
    ::_wputenv_s(wideName.c_str(), Wide(value).c_str());
  } else {
    ::_wputenv_s(wideName.c_str(), L"");
  }
  ::SetEnvironmentVariableW(wideName.c_str(), value != nullptr ? Wide(value).c_str() : nullptr);
}

bool GetEnvironment(const char* name, std::string& value) {
  value.clear();
  std::wstring wide(32767, L'\0');
  ::SetLastError(ERROR_SUCCESS);
  const DWORD length =
      ::GetEnvironmentVariableW(Wide(name).c_str(), &wide[0], static_cast<DWORD>(wide.size()));
  // Length 0 means either an empty variable or a missing one. The last error, cleared before the
  // call, tells them apart: true with "" for the first, false for the second.
  if (length == 0) return ::GetLastError() == ERROR_SUCCESS;
  wide.resize(length);
  value = Narrow(wide);
  return true;
}

// The name is joined to inside as it stands, so inside must end with a separator. CreateDirectoryW
// fails on an existing name, so a returned path was made by this call. Only a taken name leads to
// another try, up to 100; other errors give "" at once.
std::string MakeTemporaryDirectory(const std::string& inside, const std::string& prefix) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = inside + prefix + std::to_string(random() % 1000000000u);
    if (::CreateDirectoryW(Wide(path).c_str(), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return "";
  }
  return "";
}

bool MakePrivateDirectory(const std::string& path) {
  return ::CreateDirectoryW(Wide(path).c_str(), nullptr) != FALSE;
}

char PathSeparator() {
  return '\\';
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir + "\\" + name;
}

char PathListSeparator() {
  return ';';
}

std::string ProgramFile() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  // A path that was cut short returns the full buffer size, so that case, like a failure, gives an
  // empty string.
  path.resize(length < path.size() ? length : 0);
  return Narrow(path);
}

// True when the access-allowed entries compared here all belong to the process's user. It stops at
// the first other one and names its SID in why.
bool IsOwnersAlone(const std::string& path, std::string& why) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read =
      ::GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) {
    why = "cannot read the DACL of " + path;
    return false;
  }
  std::vector<BYTE> me = OwnUser();
  BYTE system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize);
  // A null DACL grants everyone access, whereas one with no entries grants nobody, so only the
  // null one fails here.
  bool alone = dacl != nullptr;
  if (!alone) why = path + " has no DACL: everyone may use it";
  for (DWORD i = 0; alone && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    ::GetAce(dacl, i, &entry);
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // A deny entry lets nobody in, so it does not count against the file.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // The SID is stored inside the entry itself, starting at SidStart.
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    // Wine shows the file's Unix mode as a DACL, with an entry for the system's account.
    if (::EqualSid(sid, me.data()) || (UnderWine() && ::EqualSid(sid, system))) continue;
    alone = false;
    why = path + " lets " + SidText(sid) + " in";
  }
  ::LocalFree(descriptor);
  return alone;
}

// Merges one entry for everyone into the DACL the file already has, so its present entries stay.
// The old list points into descriptor, which must therefore live until the new list is made.
bool LetOthersIn(const std::string& path, bool write) {
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) return false;
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring wide = Wide(path);
  if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &old, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions =
      write ? (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | FILE_GENERIC_WRITE | DELETE)
            : (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
  access.grfAccessMode = GRANT_ACCESS;
  // The entry holds for this object alone and is not passed on to files inside a directory.
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // With TRUSTEE_IS_SID this field carries a pointer to a SID and not a name, hence the cast.
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
  PACL made = nullptr;
  bool set = ::SetEntriesInAclW(1, &access, old, &made) == ERROR_SUCCESS &&
             ::SetNamedSecurityInfoW(const_cast<LPWSTR>(wide.c_str()), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION, nullptr, nullptr, made,
                                     nullptr) == ERROR_SUCCESS;
  if (made != nullptr) ::LocalFree(made);
  ::LocalFree(descriptor);
  return set;
}

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  const std::wstring wideLink = Wide(link);
  const std::wstring wideTarget = Wide(target);
  const DWORD targetAttributes = ::GetFileAttributesW(wideTarget.c_str());
  // Lets an account without the symbolic link privilege make links when Windows is in developer
  // mode.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Windows keeps file links and directory links apart, so the kind is taken from the target; a
  // target that is not there gets a file link.
  if (targetAttributes != INVALID_FILE_ATTRIBUTES &&
      (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  ::CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), flags);
  // Wine says yes and makes nothing: only a link that is there counts.
  const DWORD attributes = ::GetFileAttributesW(wideLink.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeFifo(const std::string&) {
  return false;
}

unsigned long SystemThreadId() {
  return ::GetCurrentThreadId();
}

bool CanFork() {
  return false;
}

// The function is not called; -1 stands for no child having run.
int RunInForkedChild(const std::function<int()>&) {
  return -1;
}

unsigned long ProcessId() {
  return ::GetCurrentProcessId();
}

}  // namespace test_support
