// The framework's file functions when the system fails them, one call at a time: a refused open, a
// full disk in the middle of a file, a failed flush, close or rename, a read error. Each fails
// with the reason as the last error, hands out no half-read text and leaves no half-written file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "QorCheck.h"
#include "QorFiles.h"
#include "framework/xml_test_base.h"
#include "scoped_temp_dir.h"
#include "support/file_faults.h"
#include "support/scoped_syscalls.h"
#include "support/wait.h"

namespace {

using test_support::FileFaults;

class FileFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { QorSetLastError(S_OK, ""); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  static std::string LastError() { return QorGetLastErrorText(); }

  ScopedTempDir dir_;
};

// One case of the tables below: the fault, then what the call gives and what the last error says.
struct FaultCase {
  const char* what;
  FileFaults::Fault fault;
  HRESULT expected;
  const char* reason;  // in the last error; empty: none expected
};

// QorFOpen, QorFWrite and QorFClose in a row, as the library writes its literal documents.
const FaultCase kDescriptorFaults[] = {
    {"open refused", {FileFaults::kOpen, EACCES}, E_FAIL, "Permission denied"},
    {"disk full in the middle of the file",
     {FileFaults::kWrite, ENOSPC, 1},
     E_FAIL,
     "cannot write file: No space left on device"},
    {"a write interrupted once is retried", {FileFaults::kWrite, EINTR, 0, false}, S_OK, ""},
    {"close fails", {FileFaults::kClose, EIO}, E_FAIL, "cannot close file: Input/output error"},
    {"close interrupted: the descriptor is released all the same",
     {FileFaults::kClose, EINTR},
     S_OK,
     ""},
};

TEST_F(FileFaultsTest, DescriptorCallsFailWithTheSystemsReason) {
  const std::string text(1000, 'x');
  for (const FaultCase& fault : kDescriptorFaults) {
    SCOPED_TRACE(fault.what);
    const std::string path = dir_.File("literal.xml");
    ::unlink(path.c_str());
    QorSetLastError(S_OK, "");
    QorFileDescriptor fd = kQorInvalidFile;
    std::size_t written = 0;
    HRESULT hr;
    {
      FileFaults faults;
      faults.Fail(fault.fault).CutWritesShort().Install();
      hr = QorFOpen(path, "w", fd);
      if (SUCCEEDED(hr)) {
        hr = QorFWrite(fd, text.data(), text.size(), written);
        const HRESULT closed = QorFClose(fd);
        if (SUCCEEDED(hr)) hr = closed;
      }
    }

    EXPECT_EQ(hr, fault.expected) << LastError();
    EXPECT_GT(FileFaults::Fired(fault.fault.call), 0) << "the fault never struck";
    if (*fault.reason != '\0') {
      EXPECT_NE(LastError().find(fault.reason), std::string::npos) << LastError();
    }
    if (fault.fault.call == FileFaults::kOpen) {
      EXPECT_EQ(fd, kQorInvalidFile);
      EXPECT_FALSE(std::filesystem::exists(path));
    } else if (fault.fault.call == FileFaults::kWrite && FAILED(fault.expected)) {
      // What went out before the disk filled is counted, and no more.
      EXPECT_EQ(written, text.size() / 2);
      EXPECT_EQ(ScopedTempDir::ReadAll(path), text.substr(0, written));
    } else if (SUCCEEDED(fault.expected)) {
      EXPECT_EQ(ScopedTempDir::ReadAll(path), text);
    }
  }
}

const FaultCase kReadFaults[] = {
    {"open refused",
     {FileFaults::kOpen, EMFILE},
     E_FAIL,
     "cannot open the file: Too many open files"},
    {"read error at once",
     {FileFaults::kRead, EIO},
     E_FAIL,
     "cannot read the file: Input/output error"},
    // The first read gives the whole text; the one that would find its end fails.
    {"read error after the text came",
     {FileFaults::kRead, EIO, 1},
     E_FAIL,
     "cannot read the file: Input/output error"},
    {"a read interrupted once is retried", {FileFaults::kRead, EINTR, 0, false}, S_OK, ""},
};

TEST_F(FileFaultsTest, ReadFileFailsWholeWithTheReason) {
  const std::string path = dir_.File("document.xml");
  const std::string text = "<request dirname=\"d\" filename=\"f\"/>";
  ScopedTempDir::WriteAll(path, text);
  for (const FaultCase& fault : kReadFaults) {
    SCOPED_TRACE(fault.what);
    QorSetLastError(S_OK, "");
    std::string content = "stale";
    {
      FileFaults faults;
      faults.Fail(fault.fault).Install();
      EXPECT_EQ(QorReadFile(path, 4096, content), fault.expected) << LastError();
    }
    EXPECT_GT(FileFaults::Fired(fault.fault.call), 0) << "the fault never struck";
    if (FAILED(fault.expected)) {
      EXPECT_TRUE(content.empty()) << "no half-read text is handed out";
      EXPECT_NE(LastError().find(fault.reason), std::string::npos) << LastError();
    } else {
      EXPECT_EQ(content, text);
      EXPECT_EQ(LastError(), "") << "a success leaves the last error alone";
    }
  }
}

TEST_F(FileFaultsTest, ReadFileRefusesAFileThatGrowsPastTheLimitWhileItIsRead) {
  const std::string path = dir_.File("growing.xml");
  ScopedTempDir::WriteAll(path, std::string(200000, 'g'));
  // The size the file had when it was looked at: far less than what the reads then find.
  test_support::ScopedSysCalls sys;
  sys.table().FStat = [](int fd, struct stat* info) {
    const int result = QorRealSysCalls().FStat(fd, info);
    if (result == 0 && S_ISREG(info->st_mode)) info->st_size = 10;
    return result;
  };
  sys.Install();
  std::string content;
  EXPECT_EQ(QorReadFile(path, 100000, content), QOR_E_FILE_TOO_LARGE);
  EXPECT_TRUE(content.empty());
  EXPECT_EQ(QorReadFile(path, 300000, content), S_OK) << "read on in steps past the first size";
  EXPECT_EQ(content.size(), 200000u);
}

// The reasons follow the path in the last error.
const FaultCase kReplaceFaults[] = {
    {"disk full in the middle of the new file",
     {FileFaults::kWrite, ENOSPC, 1},
     E_FAIL,
     ": cannot write file: No space left on device"},
    {"the rename into place fails", {FileFaults::kRename, EIO}, E_FAIL, ": Input/output error"},
    {"no file can be made beside it",
     {FileFaults::kOpen, EACCES},
     QOR_E_FILE_NOT_CREATED,
     ": Permission denied"},
    {"closing the new file fails",
     {FileFaults::kClose, EIO},
     E_FAIL,
     ": cannot close file: Input/output error"},
    {"every temporary name is taken: it gives up",
     {FileFaults::kOpen, EEXIST},
     QOR_E_FILE_NOT_CREATED,
     ": File exists"},
    {"a temporary name taken once: another is tried",
     {FileFaults::kOpen, EEXIST, 0, false},
     S_OK,
     ""},
};

TEST_F(FileFaultsTest, ReplaceFileKeepsTheOldFileAndLeavesNothingBehind) {
  const std::string path = dir_.File("Response.xml");
  const std::string next(5000, 'n');
  for (const FaultCase& fault : kReplaceFaults) {
    SCOPED_TRACE(fault.what);
    ScopedTempDir::WriteAll(path, "old");
    QorSetLastError(S_OK, "");
    HRESULT hr;
    {
      FileFaults faults;
      faults.Fail(fault.fault).CutWritesShort().Install();
      hr = QorReplaceFile(path, next);
    }
    EXPECT_EQ(hr, fault.expected) << LastError();
    EXPECT_GT(FileFaults::Fired(fault.fault.call), 0) << "the fault never struck";
    EXPECT_EQ(Names(), std::vector<std::string>{"Response.xml"}) << "no temporary file is left";
    if (FAILED(fault.expected)) {
      EXPECT_EQ(ScopedTempDir::ReadAll(path), "old");
      EXPECT_NE(LastError().find(path + fault.reason), std::string::npos) << LastError();
    } else {
      EXPECT_EQ(ScopedTempDir::ReadAll(path), next);
    }
  }
}

// A thread that fetched the table while an earlier test's faults were in place may still be in a
// call through it while the next test sets its own up: it reads the faults whole, never one being
// written (the sanitizer build tells). The late thread keeps the table to widen that window.
TEST_F(FileFaultsTest, ACallLateFromAnEarlierTestReadsNoFaultBeingWritten) {
  const std::string path = dir_.File("late");
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread late;
  {
    FileFaults earlier;
    earlier.OnlyWhere("late").Fail(FileFaults::kClose, EIO).Install();
    const QorSysCalls& table = QorSys();
    late = std::thread([&table, &stop, &calls, path] {
      while (!stop.load()) {
        const int fd = table.Open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) table.Close(fd);
        calls.fetch_add(1);
      }
    });
    ASSERT_TRUE(test_support::WaitUntil([&calls] { return calls.load() > 0; }));
  }
  for (int test = 0; test < 200; ++test) {
    FileFaults later;
    later.OnlyWhere("other-" + std::to_string(test)).Fail(FileFaults::kClose, ENOSPC);
  }
  stop = true;
  late.join();
  EXPECT_GT(calls.load(), 0);
}

class WriteToFileFaultsTest : public XmlTestBase {};

// The document builder passes the file's failure on, with what it was doing in front.
TEST_F(WriteToFileFaultsTest, FailureNamesTheFileAndLeavesTheOldOne) {
  QorIDOMDocument_var document;
  ASSERT_EQ(ParseText("<response result=\"success\"/>", document), S_OK);
  const std::string path = WriteFile("Response.xml", "old");
  for (FileFaults::Call call : {FileFaults::kWrite, FileFaults::kRename}) {
    SCOPED_TRACE(call);
    QorSetLastError(S_OK, "");
    HRESULT hr;
    {
      FileFaults faults;
      faults.Fail(call, ENOSPC).Install();
      hr = builder_->WriteToFile(document, path.c_str(), List({"QorEncoding"}), List({"UTF-8"}));
    }
    EXPECT_EQ(hr, E_FAIL);
    const std::string reason = QorGetLastErrorText();
    EXPECT_EQ(reason.rfind("WriteToFile: cannot write " + path + ": ", 0), 0u) << reason;
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// A document that cannot be read is a failed parse that names the document and the reason.
TEST_F(WriteToFileFaultsTest, ParseOfAFileThatCannotBeReadGivesTheReason) {
  const std::string path = WriteFile("Request.xml", "<request/>");
  FileFaults faults;
  faults.Fail(FileFaults::kRead, EIO).Install();
  QorIDOMDocument_var document;
  EXPECT_EQ(ParseFile(path, document), E_FAIL);
  EXPECT_FALSE(document);
  EXPECT_EQ(std::string(QorGetLastErrorText()),
            "TestFile (" + path + "): cannot read the file: Input/output error");
}

}  // namespace
