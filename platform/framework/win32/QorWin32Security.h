// Who owns what, the Windows way: the SIDs that count as this process's own, the security
// descriptor that grants this user alone what the system creates, and the directory rule (a
// directory is used only when its owner is ours and no one else may write to it; a reparse point
// is refused and never followed). The framework's files and, through this header, the agent
// components' Windows leaf hold to it. Windows leaf.
// Thread-safety: OwnSids::Get may be called from any thread; the other objects are one caller's.
#pragma once

#include "win32/QorWindows.h"

#include <accctrl.h>  // SE_OBJECT_TYPE

#include <string>
#include <vector>

#include "QorResult.h"
#include "win32/QorHandle.h"

namespace qor_win32 {

// The SIDs that count as this process's own: its user (TokenUser), and the owner the system gives
// what it creates (TokenOwner: the same user, or for an elevated administrator the Administrators
// group).
class OwnSids {
 public:
  // This process's, read from its token once it could be read. Null, with the system's error, when
  // the token cannot be read; the next call asks again.
  static const OwnSids* Get(DWORD& error);
  // Read from the process's token now (tests; Get keeps the first that worked).
  bool Load(DWORD& error);

  PSID User() const { return const_cast<BYTE*>(user_.data()); }
  // Whether sid is the user or the default owner.
  bool IsOwn(PSID sid) const;

 private:
  std::vector<BYTE> user_;
  std::vector<BYTE> owner_;
};

// Whether the object open as handle (a file or directory: SE_FILE_OBJECT; a mapping or another
// kernel object: SE_KERNEL_OBJECT) is owned by one of this process's own SIDs. False when the
// owner cannot be read.
bool IsOwnedByUs(HANDLE handle, SE_OBJECT_TYPE kind);

// A security descriptor for something the system creates: its DACL grants the user every access
// and no one else anything, protected from the entries the parent directory would let it inherit;
// a directory's entry is inherited in turn by what is created in it.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() = default;
  // The descriptor points into the object itself.
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // False with the system's error.
  bool Make(PSID user, bool directory, DWORD& error);
  // For CreateFileW and CreateDirectoryW; valid while this object lives.
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  std::vector<DWORD> acl_;  // the ACL's bytes, DWORD-aligned as the system wants them
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The access rights that let a holder change what a directory holds, or the directory itself: add
// or remove an entry, delete or rename it, change its DACL or owner.
constexpr ACCESS_MASK kDirectoryWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                              FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                              GENERIC_WRITE | GENERIC_ALL;

// Whether dacl lets anyone but own (or the system's own accounts, SYSTEM and the Administrators
// group, which may take any file anyway) write to the directory it protects. A null DACL grants
// everyone everything; an entry of a kind not read here that grants write counts as someone
// else's. Entries that only pass down to children (inherit-only) grant nothing here.
bool GrantsWriteToOthers(const ACL* dacl, const OwnSids& own);

// Opens the directory at path for the directory rule and holds it to the rule: never through a
// reparse point at its last component, its owner ours, no write for others. S_OK with dir open
// (and kept open, so that it cannot be swapped after the check while it is held);
// E_ACCESSDENIED when the rule refuses it, E_FAIL when it cannot be opened or is no directory,
// E_INVALIDARG for a path that holds a zero byte or is not UTF-8.
// The reason, without the path, is the last error: "it is a symbolic link or junction", "it
// belongs to another user", "others may write to it", "it is not a directory", or the system's
// words.
HRESULT OpenOwnDirectory(const std::string& path, QorHandle& dir);

}  // namespace qor_win32
