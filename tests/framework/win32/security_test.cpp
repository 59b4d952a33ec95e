// The directory rule on Windows: a directory is used when its owner is ours and no one else may
// write to it; a reparse point is refused, never followed. The DACLs are built here entry by
// entry; the owner, the DACL and the attributes the system reports are played where Wine cannot
// make them (another user, a junction).
#include "win32/QorWindows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "QorCheck.h"
#include "framework/scoped_temp_dir.h"
#include "support/os.h"
#include "support/win32/scoped_win32_calls.h"
#include "support/win32/sids.h"
#include "win32/QorWin32Security.h"

namespace {

using qor_win32::OwnSids;
using test_support::ScopedWin32Calls;

// The buffer starts at the largest size a SID can have. The call sets size to the bytes really
// used, and the vector is cut to that.
std::vector<BYTE> WellKnown(WELL_KNOWN_SID_TYPE kind) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  EXPECT_TRUE(::CreateWellKnownSid(kind, nullptr, sid.data(), &size));
  sid.resize(size);
  return sid;
}

// Copies the SID's bytes out of OwnSids, so that an Entry or a Case can own them like any other
// SID.
std::vector<BYTE> Me() {
  DWORD error = 0;
  const OwnSids* own = OwnSids::Get(error);
  EXPECT_NE(own, nullptr) << error;
  const auto* bytes = static_cast<const BYTE*>(own->User());
  return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(own->User()));
}

struct Entry {
  bool allow;
  std::vector<BYTE> sid;
  ACCESS_MASK mask;
  // Inheritance flags of the entry. With 0 it applies to the directory itself and is not passed
  // down.
  BYTE flags;
};

// An ACL of the entries, in DWORDs as the system wants its buffer aligned.
std::vector<DWORD> AclOf(const std::vector<Entry>& entries) {
  // 4096 bytes, ample for the few entries of a case. The unused rest does no harm, since the ACL's
  // header counts its entries.
  std::vector<DWORD> acl(1024);
  EXPECT_TRUE(::InitializeAcl(reinterpret_cast<ACL*>(acl.data()),
                              static_cast<DWORD>(acl.size() * sizeof(DWORD)), ACL_REVISION));
  // The entries are appended in the order given and are not sorted, so a case that mixes denials
  // and grants has to list them in the order it wants.
  for (const Entry& e : entries) {
    PSID sid = const_cast<BYTE*>(e.sid.data());
    ACL* into = reinterpret_cast<ACL*>(acl.data());
    EXPECT_TRUE(e.allow ? ::AddAccessAllowedAceEx(into, ACL_REVISION, e.flags, e.mask, sid)
                        : ::AddAccessDeniedAceEx(into, ACL_REVISION, e.flags, e.mask, sid));
  }
  return acl;
}

TEST(DirectoryRuleTest, WriteForAnyoneButTheOwnerAndTheSystemsAccountsRefuses) {
  const std::vector<BYTE> everyone = WellKnown(WinWorldSid);
  const std::vector<BYTE> users = WellKnown(WinBuiltinUsersSid);
  // Contains no right to add, remove or change anything, so granting it to everyone must not lead
  // to a refusal.
  const ACCESS_MASK read = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool refused;
  };
  // Each refused case grants one single right to someone else, so every such right has to be
  // recognised by itself. GENERIC_WRITE stands in the entry as the generic bit, not translated
  // into file rights, and must count too. An entry with INHERIT_ONLY_ACE does not apply to the
  // directory itself, so even full access for everyone is no ground for refusal there.
  const Case cases[] = {
      {"the owner alone", {{true, Me(), FILE_ALL_ACCESS, 0}}, false},
      {"nobody at all", {}, false},
      {"everyone may read and enter",
       {{true, Me(), FILE_ALL_ACCESS, 0}, {true, everyone, read, 0}},
       false},
      {"SYSTEM and the Administrators",
       {{true, WellKnown(WinLocalSystemSid), FILE_ALL_ACCESS, 0},
        {true, WellKnown(WinBuiltinAdministratorsSid), FILE_ALL_ACCESS, 0}},
       false},
      {"everyone may add a file", {{true, everyone, FILE_ADD_FILE, 0}}, true},
      {"the users may remove entries", {{true, users, FILE_DELETE_CHILD, 0}}, true},
      {"another user may change the DACL",
       {{true, test_support::AnotherUserSid(), WRITE_DAC, 0}},
       true},
      {"another user may rename it", {{true, test_support::AnotherUserSid(), DELETE, 0}}, true},
      {"everyone, generically", {{true, everyone, GENERIC_WRITE, 0}}, true},
      {"write for everyone passed down only",
       {{true, everyone, FILE_ALL_ACCESS, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}},
       false},
      {"a denial is no grant", {{false, everyone, FILE_ALL_ACCESS, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD error = 0;
    const OwnSids* own = OwnSids::Get(error);
    ASSERT_NE(own, nullptr);
    const std::vector<DWORD> acl = AclOf(c.entries);
    EXPECT_EQ(qor_win32::GrantsWriteToOthers(reinterpret_cast<const ACL*>(acl.data()), *own),
              c.refused);
  }
  // The counterpart of "nobody at all" above: a DACL without entries grants nothing, whereas a
  // null pointer means there is no DACL and no restriction.
  DWORD error = 0;
  EXPECT_TRUE(qor_win32::GrantsWriteToOthers(nullptr, *OwnSids::Get(error)))
      << "a null DACL lets everyone in";
}

// What GetSecurityInfo reports for the directory: played by the test.
struct Reported {
  // The hook hands out pointers into this vector and the next, so the record must outlive the call
  // that is being tested.
  std::vector<BYTE> owner;
  std::vector<DWORD> dacl;
  bool reparsePoint = false;
};
// Set before Install() for each case, because both hooks below read it without a check.
Reported* gReported = nullptr;

// Ignores the handle and answers from gReported. Owner and DACL lie outside the descriptor block
// here, so the caller's LocalFree of that block leaves the test's vectors alone.
DWORD WINAPI ReportedSecurity(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*,
                              PACL* dacl, PACL*, PSECURITY_DESCRIPTOR* descriptor) {
  // A caller may pass null for a part it does not want, as the real function allows.
  if (owner) *owner = gReported->owner.data();
  if (dacl) *dacl = reinterpret_cast<ACL*>(gReported->dacl.data());
  *descriptor = ::LocalAlloc(LPTR, 16);  // freed by the caller, as the system's is
  return ERROR_SUCCESS;
}

// The directory is a real one, so the system's answer is kept and only the reparse attribute is
// added. The directory check therefore still sees true data.
BOOL WINAPI ReportedInformation(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  if (!::GetFileInformationByHandle(file, info)) return FALSE;
  if (gReported->reparsePoint) info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return TRUE;
}

TEST(DirectoryRuleTest, OpensOnlyADirectoryOfOurOwnThatOthersCannotWriteTo) {
  ScopedTempDir dir;
  const std::vector<BYTE> everyone = WellKnown(WinWorldSid);
  struct Case {
    const char* name;
    std::vector<BYTE> owner;
    std::vector<Entry> entries;
    bool reparsePoint;
    HRESULT result;
    const char* told;
  };
  // Each refused case differs from "ours" in one respect only, so the text told can be traced to
  // that one rule.
  const Case cases[] = {
      {"ours", Me(), {{true, Me(), FILE_ALL_ACCESS, 0}}, false, S_OK, ""},
      {"another user's",
       test_support::AnotherUserSid(),
       {{true, Me(), FILE_ALL_ACCESS, 0}},
       false,
       E_ACCESSDENIED,
       "it belongs to another user"},
      {"ours, but everyone may write",
       Me(),
       {{true, Me(), FILE_ALL_ACCESS, 0}, {true, everyone, FILE_ADD_FILE, 0}},
       false,
       E_ACCESSDENIED,
       "others may write to it"},
      {"a junction",
       Me(),
       {{true, Me(), FILE_ALL_ACCESS, 0}},
       true,
       E_ACCESSDENIED,
       "it is a symbolic link or junction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reported reported{c.owner, AclOf(c.entries), c.reparsePoint};
    gReported = &reported;
    ScopedWin32Calls sys;
    sys.table().GetSecurityInfo = &ReportedSecurity;
    sys.table().GetFileInformationByHandle = &ReportedInformation;
    sys.Install();
    // New for each case, so a handle kept from an earlier success cannot make the validity check
    // below pass.
    QorHandle held;
    const HRESULT opened = qor_win32::OpenOwnDirectory(dir.path(), held);
    sys.Restore();
    EXPECT_EQ(opened, c.result) << QorGetLastErrorText();
    // The handle is valid exactly when the call succeeds, so a refused directory leaves the caller
    // nothing to work with or to close.
    EXPECT_EQ(held.IsValid(), SUCCEEDED(c.result));
    if (FAILED(c.result)) {
      EXPECT_EQ(std::string(QorGetLastErrorText()), c.told);
    }
  }
}

TEST(DirectoryRuleTest, TheSystemsOwnAnswersForARealDirectory) {
  ScopedTempDir dir;
  QorHandle held;
  EXPECT_EQ(qor_win32::OpenOwnDirectory(dir.path(), held), S_OK) << QorGetLastErrorText();
  // While it is held, it cannot be renamed away and replaced.
  std::error_code error;
  // The overload with an error_code is used because the rename is meant to fail, and the other one
  // would throw.
  std::filesystem::rename(std::filesystem::u8path(dir.path()),
                          std::filesystem::u8path(dir.path() + "-moved"), error);
  EXPECT_TRUE(error) << "renamed while held";
  // Lets go of the directory before the calls that follow use the same variable again.
  held.Reset();
  ScopedTempDir::WriteAll(dir.File("file"), "x");
  EXPECT_EQ(qor_win32::OpenOwnDirectory(dir.File("file"), held), E_FAIL);
  EXPECT_EQ(std::string(QorGetLastErrorText()), "it is not a directory");
  EXPECT_EQ(qor_win32::OpenOwnDirectory(dir.File("missing"), held), E_FAIL);
  // The length is given because a plain literal would end at the NUL and name "a". A NUL inside a
  // path would cut it short in the system's calls, so it is refused as an argument.
  EXPECT_EQ(qor_win32::OpenOwnDirectory(std::string("a\0b", 3), held), E_INVALIDARG);
  // The same real directory is opened twice under changed rights: access for others is accepted as
  // long as it does not include writing.
  ASSERT_TRUE(test_support::LetOthersIn(dir.path(), false));
  EXPECT_EQ(qor_win32::OpenOwnDirectory(dir.path(), held), S_OK) << QorGetLastErrorText();
  held.Reset();
  ASSERT_TRUE(test_support::LetOthersIn(dir.path(), true));
  EXPECT_EQ(qor_win32::OpenOwnDirectory(dir.path(), held), E_ACCESSDENIED);
  EXPECT_EQ(std::string(QorGetLastErrorText()), "others may write to it");
}

}  // namespace
