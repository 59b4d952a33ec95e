// Files on Windows: names with non-ASCII letters, what is made granted to its owner alone, a
// reparse point refused and left as it is, a replace that waits for a reader holding the target,
// and what is not a regular file.
#include "win32/QorWindows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QorCheck.h"
#include "QorFiles.h"
#include "framework/scoped_temp_dir.h"
#include "support/os.h"
#include "support/win32/scoped_win32_calls.h"

namespace {

using test_support::JoinPath;
using test_support::ScopedWin32Calls;

// Goes through std::filesystem::path, which decodes UTF-8 to UTF-16 itself, so the wide calls made
// directly by the tests do not depend on the process's code page.
std::wstring Wide(const std::string& text) {
  return std::filesystem::u8path(text).wstring();
}

// Names come back as UTF-8, in whatever order directory_iterator yields them. The callers compare
// with a list of one name, so the order does not matter and a leftover temporary shows up as a
// second name.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir))) {
    names.push_back(entry.path().filename().u8string());
  }
  return names;
}

// "Jürgen's documents" in German and Japanese: letters outside ASCII and outside the BMP-free
// code pages of a western system.
const std::string kWideDir = "J\xC3\xBCrgen \xE6\x96\x87\xE6\x9B\xB8";
// The euro sign takes three bytes in UTF-8 but one unit in UTF-16, so a name passed on byte by
// byte would not come back equal.
const std::string kWideFile = "Antwort-\xE2\x82\xAC.xml";

TEST(Win32FilesTest, NamesWithNonAsciiLettersReachTheSystemAsThemselves) {
  ScopedTempDir base;
  const std::string dir = JoinPath(base.path(), kWideDir);
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(dir)));
  const std::string path = JoinPath(dir, kWideFile);

  ASSERT_EQ(QorReplaceFile(path, "replaced"), S_OK) << QorGetLastErrorText();
  // The full listing is compared, so this proves both that the name survived the conversion and
  // that the replace left nothing else in the directory.
  EXPECT_EQ(Names(dir), std::vector<std::string>{kWideFile});
  std::string content;
  ASSERT_EQ(QorReadFile(path, 1024, content), S_OK) << QorGetLastErrorText();
  EXPECT_EQ(content, "replaced");

  QorFileDescriptor fd = kQorInvalidFile;
  ASSERT_EQ(QorFOpen(path, "a", fd), S_OK) << QorGetLastErrorText();
  std::size_t written = 0;
  // 13 is the length of " and appended". Together with the 8 bytes of "replaced" the file then
  // holds 21 bytes, and the "w" open below has to drop them all before "new" is written.
  EXPECT_EQ(QorFWrite(fd, " and appended", 13, written), S_OK);
  EXPECT_EQ(QorFClose(fd), S_OK);
  EXPECT_EQ(ScopedTempDir::ReadAll(path), "replaced and appended");
  ASSERT_EQ(QorFOpen(path, "w", fd), S_OK);
  EXPECT_EQ(QorFWrite(fd, "new", 3, written), S_OK);
  EXPECT_EQ(QorFClose(fd), S_OK);
  EXPECT_EQ(ScopedTempDir::ReadAll(path), "new");
}

TEST(Win32FilesTest, PathsThatAreNotUtf8AreRefused) {
  // The bytes FF and FE occur nowhere in valid UTF-8, so the path cannot be converted and has to
  // be refused before a file is touched.
  const QorUnicodeString broken(std::string("C:\\bad\xFF\xFEname.xml"));
  QorFileDescriptor fd = kQorInvalidFile;
  EXPECT_EQ(QorFOpen(broken, "w", fd), E_INVALIDARG);
  EXPECT_EQ(fd, kQorInvalidFile);
  // Starts non-empty so that the check below proves a refused read clears the caller's string
  // instead of leaving old content in it.
  std::string content = "stale";
  EXPECT_EQ(QorReadFile(broken, 1024, content), E_INVALIDARG);
  EXPECT_TRUE(content.empty());
  EXPECT_EQ(QorReplaceFile(broken, "x"), E_INVALIDARG);
  EXPECT_NE(std::string(QorGetLastErrorText()).find("not valid UTF-8"), std::string::npos);
}

// What the descriptor handed to CreateFileW grants: recorded for each file made.
struct Granted {
  // Held by RecordingCreateFile while it updates the members below. The test reads them without
  // it, once the table has been restored.
  std::mutex mutex;
  std::vector<std::string> failures;  // one line per descriptor that grants more than the owner
  int made = 0;
};
// A table entry is a plain function pointer with no room for context, so the hook finds the test's
// record here. It must be set before Install(), since the hook dereferences it unchecked.
Granted* gGranted = nullptr;

// Returns an empty string when the descriptor has a protected DACL with exactly one entry, an
// allow entry for the user of this process. Otherwise it returns the first reason found. The
// checks build on each other: the entry can be read only once the DACL is known to exist and to
// hold one.
std::string WhatItGrantsBeyondTheOwner(const SECURITY_ATTRIBUTES* attributes) {
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return "no descriptor";
  PSECURITY_DESCRIPTOR descriptor = attributes->lpSecurityDescriptor;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      (control & SE_DACL_PROTECTED) == 0) {
    return "its DACL takes the parent's inheritable entries";
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // A missing or null DACL gives everyone full access. An empty one gives access to nobody, and is
  // reported by the count check below as "0 entries".
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
      dacl == nullptr) {
    return "no DACL: everyone may";
  }
  // With the count fixed at one, looking at entry 0 covers the whole list.
  if (dacl->AceCount != 1) return std::to_string(dacl->AceCount) + " entries";
  void* entry = nullptr;
  ::GetAce(dacl, 0, &entry);
  const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return "an entry of another kind";
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // 64 DWORDs are the 256 bytes passed to GetTokenInformation. The SID that User.Sid points to
  // lies in this same buffer, so the vector must live until EqualSid has run.
  std::vector<DWORD> user(64);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, user.data(), 256, &size);
  ::CloseHandle(token);
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  // An ACE stores its SID inline: SidStart is merely the first DWORD of it, and its address serves
  // as the PSID.
  if (!::EqualSid(const_cast<DWORD*>(&allowed->SidStart), me)) return "an entry for another SID";
  return "";
}

// Stands in for CreateFileW in the table: it judges the descriptor of calls that may make a file,
// then passes each call on unchanged, so real files appear and can be examined afterwards.
HANDLE WINAPI RecordingCreateFile(LPCWSTR name, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                                  HANDLE model) {
  // OPEN_ALWAYS counts even if the file already exists. Other dispositions pass unrecorded, so
  // code that began to create files with CREATE_ALWAYS would make the count of 2 in the test fall
  // short.
  if (disposition == OPEN_ALWAYS || disposition == CREATE_NEW) {
    const std::string failure = WhatItGrantsBeyondTheOwner(attributes);
    std::lock_guard<std::mutex> lock(gGranted->mutex);
    ++gGranted->made;
    if (!failure.empty()) gGranted->failures.push_back(failure);
  }
  return ::CreateFileW(name, access, share, attributes, disposition, flags, model);
}

TEST(Win32FilesTest, WhatIsMadeIsGrantedToItsOwnerAlone) {
  ScopedTempDir dir;
  Granted granted;
  gGranted = &granted;
  ScopedWin32Calls sys;
  sys.table().CreateFileW = &RecordingCreateFile;
  sys.Install();
  QorFileDescriptor fd = kQorInvalidFile;
  ASSERT_EQ(QorFOpen(dir.File("opened.xml"), "w", fd), S_OK);
  EXPECT_EQ(QorFClose(fd), S_OK);
  ASSERT_EQ(QorReplaceFile(dir.File("replaced.xml"), "x"), S_OK);
  sys.Restore();
  // One creating call for QorFOpen and one for QorReplaceFile. The exact count also keeps the
  // empty failure list from passing when the hook was not reached.
  EXPECT_EQ(granted.made, 2);
  // front() is safe to write here because the streamed part is evaluated only when the expectation
  // fails, that is, when the list has an element.
  EXPECT_TRUE(granted.failures.empty()) << granted.failures.front();
  // And as the file system keeps them.
  for (const char* name : {"opened.xml", "replaced.xml"}) {
    std::string why;
    EXPECT_TRUE(test_support::IsOwnersAlone(dir.File(name), why)) << why;
  }
}

// Handles opened as themselves (FILE_FLAG_OPEN_REPARSE_POINT) at a path that ends in "link.xml"
// are reported as reparse points: Wine cannot make a link, so the system's answer is played.
struct LinkPlay {
  std::mutex mutex;
  // Handles now open that are to be reported as links. They are added on opening and removed on
  // closing, so whatever remains at the end was not closed through the table.
  std::set<HANDLE> links;
};
LinkPlay* gLinks = nullptr;

// The size comparison must come first: with a text shorter than the tail, the subtraction would
// wrap round and compare() would throw.
bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

HANDLE WINAPI CreateFileSeeingLinks(LPCWSTR name, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                                    DWORD flags, HANDLE model) {
  HANDLE opened = ::CreateFileW(name, access, share, attributes, disposition, flags, model);
  // An open without the flag stays unmarked, as the system would then have opened the link's
  // target. This is what lets the read with kFollow succeed on the same path.
  if (opened != INVALID_HANDLE_VALUE && (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 &&
      EndsWith(name, L"link.xml")) {
    std::lock_guard<std::mutex> lock(gLinks->mutex);
    gLinks->links.insert(opened);
  }
  return opened;
}

// Only the reparse attribute is added to the system's real answer. The file is otherwise an
// ordinary one, so a refusal can come only from that attribute.
BOOL WINAPI InformationSeeingLinks(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  if (!::GetFileInformationByHandle(file, info)) return FALSE;
  std::lock_guard<std::mutex> lock(gLinks->mutex);
  if (gLinks->links.count(file) != 0) info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return TRUE;
}

BOOL WINAPI ClosingSeenLinks(HANDLE handle) {
  {
    // The handle is forgotten before it is closed. The system may reuse its value as soon as it is
    // closed, and a late erase could then remove the mark of a newer handle.
    std::lock_guard<std::mutex> lock(gLinks->mutex);
    gLinks->links.erase(handle);
  }
  return ::CloseHandle(handle);
}

TEST(Win32FilesTest, AReparsePointIsRefusedAndLeftAsItIs) {
  ScopedTempDir dir;
  const std::string link = dir.File("link.xml");
  ScopedTempDir::WriteAll(link, "the link's own content");
  LinkPlay play;
  gLinks = &play;
  ScopedWin32Calls sys;
  sys.table().CreateFileW = &CreateFileSeeingLinks;
  sys.table().GetFileInformationByHandle = &InformationSeeingLinks;
  sys.table().CloseHandle = &ClosingSeenLinks;
  sys.Install();
  for (const char* mode : {"w", "a"}) {
    // An arbitrary start value, so that the check below shows the failed open resetting fd rather
    // than leaving it alone.
    QorFileDescriptor fd = 12345;
    EXPECT_EQ(QorFOpen(link, mode, fd), E_FAIL) << mode;
    EXPECT_EQ(fd, kQorInvalidFile);
    EXPECT_NE(std::string(QorGetLastErrorText()).find("symbolic link or junction"),
              std::string::npos)
        << QorGetLastErrorText();
  }
  std::string content;
  EXPECT_EQ(QorReadFile(link, 1024, content, QorLinkAtPath::kRefuse), E_FAIL);
  EXPECT_NE(std::string(QorGetLastErrorText()).find("symbolic link or junction"),
            std::string::npos);
  // Followed where the caller allows it: the system then opens what the link points to.
  EXPECT_EQ(QorReadFile(link, 1024, content, QorLinkAtPath::kFollow), S_OK);
  // The replace moves a new file over the link itself, never into what it points to.
  ASSERT_EQ(QorReplaceFile(link, "replaced"), S_OK);
  sys.Restore();
  EXPECT_EQ(ScopedTempDir::ReadAll(link), "replaced");
  // Each handle marked on opening is unmarked by ClosingSeenLinks, so this also covers the paths
  // on which the open was refused after the handle had been obtained.
  EXPECT_TRUE(play.links.empty()) << "a handle left open";
}

TEST(Win32FilesTest, ARealSymbolicLinkIsRefusedWhereTheSystemMakesOne) {
  ScopedTempDir dir;
  const std::string target = dir.File("target.xml");
  ScopedTempDir::WriteAll(target, "keep");
  const std::string link = dir.File("real-link.xml");
  if (!test_support::MakeSymbolicLink(target, link)) {
    GTEST_SKIP() << "no symbolic link can be made here (Wine, or no privilege)";
  }
  QorFileDescriptor fd = kQorInvalidFile;
  EXPECT_EQ(QorFOpen(link, "w", fd), E_FAIL);
  std::string content;
  EXPECT_EQ(QorReadFile(link, 1024, content, QorLinkAtPath::kRefuse), E_FAIL);
  // The open with "w" above would have emptied the target had it gone through the link, so the
  // kept text shows that nothing was truncated before the refusal.
  EXPECT_EQ(ScopedTempDir::ReadAll(target), "keep");
}

// A reader that holds the target without delete sharing: the replace waits, and once the reader
// lets go (here at the second pause), it lands.
std::atomic<HANDLE> gHeld{INVALID_HANDLE_VALUE};
// Counts the Sleep calls made through the table. It is set back to 0 for each case.
std::atomic<int> gPauses{0};
// Compared with the count after its increment, which starts at 1, so 0 matches no pause.
int gReleaseAtPause = 0;  // 0: never

// The exchange hands the handle over to whoever takes it first. After a release here the test
// finds INVALID_HANDLE_VALUE and does not close the handle a second time.
void WINAPI PauseThatMayRelease(DWORD milliseconds) {
  if (++gPauses == gReleaseAtPause) ::CloseHandle(gHeld.exchange(INVALID_HANDLE_VALUE));
  ::Sleep(milliseconds);
}

TEST(Win32FilesTest, AReplaceWaitsBrieflyForAReaderThatHoldsTheTarget) {
  struct Case {
    const char* name;
    int releaseAtPause;
    bool lands;
  };
  const Case cases[] = {
      {"the reader lets go", 2, true},
      {"the reader keeps it", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string path = dir.File("Response.xml");
    ScopedTempDir::WriteAll(path, "old");
    // FILE_SHARE_READ alone lets others read but not delete or rename over the file while this
    // handle is open, which is what makes the replace fail at first.
    gHeld = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          0, nullptr);
    ASSERT_NE(gHeld.load(), INVALID_HANDLE_VALUE);
    gPauses = 0;
    gReleaseAtPause = c.releaseAtPause;
    ScopedWin32Calls sys;
    sys.table().Sleep = &PauseThatMayRelease;
    sys.Install();
    const HRESULT replaced = QorReplaceFile(path, "new");
    sys.Restore();
    const std::string reason = QorGetLastErrorText();
    // Empty if the second pause released the handle, still the reader's if the case keeps it. It
    // has to be closed here, or the file could not be removed afterwards.
    HANDLE still = gHeld.exchange(INVALID_HANDLE_VALUE);
    if (still != INVALID_HANDLE_VALUE) ::CloseHandle(still);
    EXPECT_EQ(SUCCEEDED(replaced), c.lands) << reason;
    EXPECT_EQ(ScopedTempDir::ReadAll(path), c.lands ? "new" : "old");
    // Landing takes at least the two pauses that lead to the release. Giving up must come later
    // than that, after three or more, or a reader that lets go at the second pause would not be
    // waited for.
    EXPECT_GE(gPauses.load(), c.lands ? 2 : 3);
    if (!c.lands) {
      // rfind with position 0 looks only at the start of the text, so this asks whether the reason
      // begins with the prefix. What follows it is left open.
      EXPECT_EQ(reason.rfind("cannot write " + path + ": ", 0), 0u) << reason;
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"Response.xml"}) << "a temporary left";
  }
}

TEST(Win32FilesTest, WhatIsNotARegularFileIsRefusedWithoutReadingIt) {
  ScopedTempDir dir;
  // The process id keeps two test runs at the same time from asking for the same pipe.
  const std::string pipeName = "\\\\.\\pipe\\qor-test-" + std::to_string(::GetCurrentProcessId());
  HANDLE pipe = ::CreateNamedPipeW(Wide(pipeName).c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // A directory, a pipe and the null device. Nothing is written to the pipe, so code that tried to
  // read it before checking its kind could block here instead of failing.
  for (const std::string& path : {dir.path(), pipeName, std::string("NUL")}) {
    SCOPED_TRACE(path);
    std::string content = "stale";
    EXPECT_EQ(QorReadFile(path, 1024, content), E_FAIL);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(std::string(QorGetLastErrorText()), "not a regular file");
  }
  ::CloseHandle(pipe);
}

TEST(Win32FilesTest, ReadingKeepsItsLimitAndSaysWhatFailed) {
  ScopedTempDir dir;
  ScopedTempDir::WriteAll(dir.File("ten"), "0123456789");
  ScopedTempDir::WriteAll(dir.File("empty"), "");
  struct Case {
    std::string path;
    // The limit is inclusive: ten bytes are read with a limit of 10 and refused with 9, and an
    // empty file fits a limit of 0.
    std::size_t most;
    HRESULT result;
    const char* content;
    const char* told;
  };
  const Case cases[] = {
      {dir.File("ten"), 10, S_OK, "0123456789", ""},
      {dir.File("ten"), 9, QOR_E_FILE_TOO_LARGE, "", "more than 9 bytes"},
      {dir.File("empty"), 0, S_OK, "", ""},
      {dir.File("missing"), 10, E_FAIL, "", "cannot open the file: "},
      {"", 10, E_INVALIDARG, "", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " up to " + std::to_string(c.most));
    std::string content = "stale";
    EXPECT_EQ(QorReadFile(c.path, c.most, content), c.result);
    EXPECT_EQ(content, c.content);
    // The text is looked at only after a failure. For the successful cases "told" is empty and
    // would be found in any text.
    if (FAILED(c.result)) {
      EXPECT_NE(std::string(QorGetLastErrorText()).find(c.told), std::string::npos)
          << QorGetLastErrorText();
    }
  }
}

}  // namespace
