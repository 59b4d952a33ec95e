// The SIDs of this process, the owner-only descriptor and the directory rule, through the Windows
// table.
#include "win32/QorWin32Security.h"

#include <initializer_list>
#include <mutex>

#include "QorCheck.h"
#include "win32/QorWin32Calls.h"
#include "win32/QorWin32Text.h"

namespace qor_win32 {
namespace {

// The SID in the token's information of class kind (TokenUser or TokenOwner), copied into sid.
bool ReadTokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<BYTE>& sid,
                  DWORD& error) {
  const QorWin32Calls& sys = QorWin32();
  DWORD needed = 0;
  sys.GetTokenInformation(token, kind, nullptr, 0, &needed);
  if (needed == 0) {
    error = GetLastError();
    return false;
  }
  std::vector<DWORD> buffer((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
  if (!sys.GetTokenInformation(token, kind, buffer.data(), needed, &needed)) {
    error = GetLastError();
    return false;
  }
  PSID found = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  const BYTE* bytes = static_cast<const BYTE*>(found);
  sid.assign(bytes, bytes + sys.GetLengthSid(found));
  return true;
}

// A well-known SID (SYSTEM, the Administrators group, ...) in sid.
bool WellKnownSid(WELL_KNOWN_SID_TYPE kind, std::vector<BYTE>& sid) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  sid.assign(size, 0);
  if (!QorWin32().CreateWellKnownSid(kind, nullptr, sid.data(), &size)) return false;
  sid.resize(size);
  return true;
}

// The accounts that may change any file anyway, like root on POSIX, and the placeholder that
// stands for the owner, which the rule has already found to be ours.
struct SystemSids {
  std::vector<BYTE> system, administrators, ownerRights;
  bool Load() {
    return WellKnownSid(WinLocalSystemSid, system) &&
           WellKnownSid(WinBuiltinAdministratorsSid, administrators) &&
           WellKnownSid(WinCreatorOwnerRightsSid, ownerRights);
  }
  bool Holds(PSID sid) const {
    const QorWin32Calls& sys = QorWin32();
    for (const std::vector<BYTE>* known : {&system, &administrators, &ownerRights}) {
      if (sys.EqualSid(sid, const_cast<BYTE*>(known->data()))) return true;
    }
    return false;
  }
};

bool IsAllowEntry(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
         type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
}

}  // namespace

const OwnSids* OwnSids::Get(DWORD& error) {
  static std::mutex mutex;
  static const OwnSids* loaded = nullptr;  // never freed: usable until the process ends
  std::lock_guard<std::mutex> lock(mutex);
  if (loaded == nullptr) {
    auto* sids = new OwnSids;
    if (!sids->Load(error)) {
      delete sids;
      return nullptr;
    }
    loaded = sids;
  }
  return loaded;
}

bool OwnSids::Load(DWORD& error) {
  const QorWin32Calls& sys = QorWin32();
  HANDLE token = nullptr;
  if (!sys.OpenProcessToken(sys.GetCurrentProcess(), TOKEN_QUERY, &token)) {
    error = GetLastError();
    return false;
  }
  QorHandle held(token);
  return ReadTokenSid(token, TokenUser, user_, error) &&
         ReadTokenSid(token, TokenOwner, owner_, error);
}

bool OwnSids::IsOwn(PSID sid) const {
  const QorWin32Calls& sys = QorWin32();
  return sid != nullptr && (sys.EqualSid(sid, const_cast<BYTE*>(user_.data())) ||
                            sys.EqualSid(sid, const_cast<BYTE*>(owner_.data())));
}

bool IsOwnedByUs(HANDLE handle, SE_OBJECT_TYPE kind) {
  DWORD error = 0;
  const OwnSids* own = OwnSids::Get(error);
  if (own == nullptr) return false;
  const QorWin32Calls& sys = QorWin32();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (sys.GetSecurityInfo(handle, kind, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool ours = own->IsOwn(owner);
  sys.LocalFree(descriptor);
  return ours;
}

bool OwnerOnlySecurity::Make(PSID user, bool directory, DWORD& error) {
  const QorWin32Calls& sys = QorWin32();
  const DWORD aclBytes = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) -
                                            sizeof(DWORD) + sys.GetLengthSid(user));
  acl_.assign((aclBytes + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  ACL* acl = reinterpret_cast<ACL*>(acl_.data());
  const DWORD inherit = directory ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  if (!sys.InitializeAcl(acl, aclBytes, ACL_REVISION) ||
      !sys.AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, user) ||
      !sys.InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !sys.SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !sys.SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    error = GetLastError();
    return false;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  return true;
}

bool GrantsWriteToOthers(const ACL* dacl, const OwnSids& own) {
  if (dacl == nullptr) return true;
  SystemSids exempt;
  const bool exemptKnown = exempt.Load();
  const QorWin32Calls& sys = QorWin32();
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!sys.GetAce(const_cast<ACL*>(dacl), i, &entry)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || !IsAllowEntry(header->AceType)) continue;
    // Every kind of allowing entry has its mask right after the header.
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kDirectoryWriteRights) == 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (own.IsOwn(sid) || (exemptKnown && exempt.Holds(sid))) continue;
    return true;
  }
  return false;
}

HRESULT OpenOwnDirectory(const std::string& path, QorHandle& dir) {
  dir.Reset();
  std::wstring wide;
  if (path.find('\0') != std::string::npos || !ToUtf16(path, wide) || wide.empty()) {
    return QorFail(E_INVALIDARG, "the path is empty, holds a zero byte or is not UTF-8");
  }
  DWORD error = 0;
  const OwnSids* own = OwnSids::Get(error);
  if (own == nullptr) return QorFail(E_FAIL, "cannot tell this user: " + ErrorText(error));
  const QorWin32Calls& sys = QorWin32();
  // Renaming or removing the directory waits until it is let go (no delete sharing), so the
  // path keeps naming the directory that was checked.
  QorHandle opened(sys.CreateFileW(
      wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!opened.IsValid()) return QorFail(E_FAIL, ErrorText(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!sys.GetFileInformationByHandle(opened.Get(), &info)) {
    return QorFail(E_FAIL, ErrorText(GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return QorFail(E_ACCESSDENIED, "it is a symbolic link or junction");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return QorFail(E_FAIL, "it is not a directory");
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  error = sys.GetSecurityInfo(opened.Get(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return QorFail(E_FAIL, ErrorText(error));
  const bool ownOwner = own->IsOwn(owner);
  const bool othersWrite = GrantsWriteToOthers(dacl, *own);
  sys.LocalFree(descriptor);
  if (!ownOwner) return QorFail(E_ACCESSDENIED, "it belongs to another user");
  if (othersWrite) return QorFail(E_ACCESSDENIED, "others may write to it");
  dir = std::move(opened);
  return S_OK;
}

}  // namespace qor_win32
