// Paths and files: joining and splitting, creation mode, symbolic links, whole writes, and the
// last error on failure.
#include "QorFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "QorCheck.h"
#include "scoped_temp_dir.h"

namespace {

// Drives the path helpers through tables of inputs, then runs the file functions on real files in
// a temporary directory. The fixture clears the last error before each test, and its write helper
// chains open, write and close for the tests that care only about the result. Tests about failure
// call the functions directly, so they can check the returned code, the reset output arguments and
// the last error. Links, a FIFO and a pipe stand in for targets that are not plain files.
TEST(PathsTest, MakePathJoinsWithExactlyOneSlash) {
  struct Case {
    const char* dir;
    const char* file;
    const char* expected;
  };
  // Slashes on both sides of the joint collapse into one: "/tmp/req/" with "//Response.xml" gives
  // "/tmp/req/Response.xml". An empty directory adds no slash, while an empty file name still
  // leaves one, as in "dir/".
  const Case cases[] = {
      {"/tmp/req", "Response.xml", "/tmp/req/Response.xml"},
      {"/tmp/req/", "Response.xml", "/tmp/req/Response.xml"},
      {"/tmp/req", "/Response.xml", "/tmp/req/Response.xml"},
      {"/tmp/req/", "//Response.xml", "/tmp/req/Response.xml"},
      {"", "Response.xml", "Response.xml"},
      {"/", "etc", "/etc"},
      {"dir", "", "dir/"},
      {"dir", "sub/file", "dir/sub/file"},
  };
  for (const Case& c : cases) {
    QorUnicodeString dir(c.dir), file(c.file);
    QorUnicodeString* out = nullptr;
    ASSERT_EQ(QorMakePath(&dir, &file, &out), S_OK) << c.dir << " + " << c.file;
    std::unique_ptr<QorUnicodeString> joined(out);  // the caller deletes the new string
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(*joined, c.expected) << c.dir << " + " << c.file;
    EXPECT_EQ(QorJoinPath(dir, file), c.expected) << c.dir << " + " << c.file;
  }
}

TEST(PathsTest, MakePathRefusesNullArguments) {
  QorUnicodeString dir("d"), file("f");
  // Points at a real object, so finding null afterwards proves that the failed call cleared it. It
  // is a stack object and must not be deleted.
  QorUnicodeString* out = &dir;
  EXPECT_EQ(QorMakePath(nullptr, &file, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  out = &dir;
  EXPECT_EQ(QorMakePath(&dir, nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(QorMakePath(&dir, &file, nullptr), E_INVALIDARG);
}

TEST(PathsTest, SplitPathGivesDirectoryAndFileName) {
  struct Case {
    const char* path;
    const char* dir;
    const char* file;
  };
  // The root keeps its slash: "/cmd.xml" gives "/", while a bare "cmd.xml" gives an empty
  // directory. Without that difference the two could not be told apart.
  const Case cases[] = {
      {"/tmp/req/cmd.xml", "/tmp/req", "cmd.xml"},
      {"req/cmd.xml", "req", "cmd.xml"},
      {"cmd.xml", "", "cmd.xml"},
      {"/cmd.xml", "/", "cmd.xml"},
      {"/tmp/req/", "/tmp/req", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // The stale texts show that both outputs are overwritten, even where the expected part is
    // empty.
    QorUnicodeString path(c.path), dir("stale"), file("stale");
    EXPECT_EQ(QorSplitPathEx(&path, dir, file), S_OK);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
  QorUnicodeString dir("stale"), file("stale");
  EXPECT_EQ(QorSplitPathEx(nullptr, dir, file), E_INVALIDARG);
  EXPECT_TRUE(dir.IsEmpty());
  EXPECT_TRUE(file.IsEmpty());
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { QorSetLastError(S_OK, ""); }

  // Opens, writes text whole and closes.
  static HRESULT WriteFile(const std::string& path, const char* mode, const std::string& text) {
    QorFileDescriptor fd = kQorInvalidFile;
    HRESULT hr = QorFOpen(path.c_str(), mode, fd);
    if (FAILED(hr)) return hr;
    std::size_t written = 0;
    hr = QorFWrite(fd, text.data(), text.size(), written);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(written, text.size());
    }
    // Closes even after a failed write, so the descriptor does not leak. The write's error then
    // takes precedence over the result of the close.
    HRESULT closed = QorFClose(fd);
    return FAILED(hr) ? hr : closed;
  }

  ScopedTempDir dir_;
};

TEST_F(FilesTest, WriteModeCreatesWithMode0600AndEmptiesOldContent) {
  mode_t previous = ::umask(0);  // a wrong mode must not hide behind the usual umask
  const std::string path = dir_.File("Response.xml");
  HRESULT created = WriteFile(path, "w", "first, longer content");
  ::umask(previous);
  // Asserted only after the umask is back, because a failed assertion returns at once and would
  // leave the whole process with a umask of 0.
  ASSERT_EQ(created, S_OK);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits but keeps set-id and sticky bits, so one of those would fail
  // the test too.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // Shorter than the 21 characters already there, so any old content that was not cut off would
  // show after "second".
  ASSERT_EQ(WriteFile(path, "w", "second"), S_OK);
  EXPECT_EQ(ScopedTempDir::ReadAll(path), "second");
}

TEST_F(FilesTest, AppendModeCreatesThenAppends) {
  const std::string path = dir_.File("log.txt");
  ASSERT_EQ(WriteFile(path, "a", "one\n"), S_OK);
  ASSERT_EQ(WriteFile(path, "a", "two\n"), S_OK);
  EXPECT_EQ(ScopedTempDir::ReadAll(path), "one\ntwo\n");
}

TEST_F(FilesTest, SymbolicLinkAtTheTargetIsNotFollowed) {
  const std::string victim = dir_.File("victim");
  const std::string link = dir_.File("Response.xml");
  ScopedTempDir::WriteAll(victim, "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  for (const char* mode : {"w", "a"}) {
    QorSetLastError(S_OK, "");
    // An arbitrary number that is not the invalid value, so the check below proves that the failed
    // open stored kQorInvalidFile itself.
    QorFileDescriptor fd = 12345;
    EXPECT_LT(QorFOpen(link.c_str(), mode, fd), 0) << mode;
    EXPECT_EQ(fd, kQorInvalidFile);
    EXPECT_LT(QorGetLastErrorCode(), 0);
    EXPECT_NE(std::string(QorGetLastErrorText()).find("symbolic link"), std::string::npos)
        << QorGetLastErrorText();
  }
  EXPECT_EQ(ScopedTempDir::ReadAll(victim), "keep me");
}

TEST_F(FilesTest, FailuresSetTheLastError) {
  QorFileDescriptor fd = kQorInvalidFile;
  const std::string missing = dir_.File("no/such/dir/file");
  EXPECT_EQ(QorFOpen(missing.c_str(), "w", fd), E_FAIL);
  EXPECT_EQ(fd, kQorInvalidFile);
  EXPECT_EQ(QorGetLastErrorCode(), E_FAIL);
  EXPECT_NE(std::string(QorGetLastErrorText()).find(missing), std::string::npos);

  EXPECT_EQ(QorFOpen(dir_.File("f").c_str(), "r", fd), E_INVALIDARG);
  EXPECT_EQ(QorFOpen(dir_.File("f").c_str(), nullptr, fd), E_INVALIDARG);
  // The explicit length of 3 keeps the zero byte and the "b" in the string. Built from a plain C
  // string it would end at "a" and be a valid name.
  EXPECT_EQ(QorFOpen(QorUnicodeString(std::string("a\0b", 3)), "w", fd), E_INVALIDARG);
  EXPECT_EQ(QorFOpen(dir_.path().c_str(), "w", fd), E_FAIL) << "a directory";

  QorSetLastError(S_OK, "");
  // Starts at 99 so that the 0 expected below must come from the failed call.
  std::size_t written = 99;
  EXPECT_EQ(QorFWrite(kQorInvalidFile, "x", 1, written), E_INVALIDARG);
  EXPECT_EQ(written, 0u);
  EXPECT_LT(QorGetLastErrorCode(), 0);
  EXPECT_EQ(QorFClose(kQorInvalidFile), E_INVALIDARG);
}

TEST_F(FilesTest, WriteToAClosedDescriptorFails) {
  QorFileDescriptor fd = kQorInvalidFile;
  ASSERT_EQ(QorFOpen(dir_.File("f").c_str(), "w", fd), S_OK);
  ASSERT_EQ(QorFClose(fd), S_OK);
  std::size_t written = 0;
  QorSetLastError(S_OK, "");
  // Gives E_FAIL, not the E_INVALIDARG that kQorInvalidFile gets. Nothing may be opened between
  // the close and this write, since the system could hand out the same number again.
  EXPECT_EQ(QorFWrite(fd, "x", 1, written), E_FAIL);
  EXPECT_NE(std::string(QorGetLastErrorText()), "");
}

TEST_F(FilesTest, WriteDeliversEveryByteThroughAPipe) {
  // More than a pipe holds, so the writer must go on until the reader has taken everything.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string payload(1 << 20, '\0');
  // The low byte of i * 31 + 7 runs 7, 38, 69 and so on, and neighbouring bytes always differ, so
  // swapped neighbours show up in the final comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 + 7);
  std::string received;
  // Has to read while the main thread writes, because the write blocks once the pipe is full and
  // would otherwise never return.
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0) received.append(chunk, size_t(n));
  });
  std::size_t written = 0;
  EXPECT_EQ(QorFWrite(ends[1], payload.data(), payload.size(), written), S_OK);
  EXPECT_EQ(written, payload.size());
  // Closing the write end is what gives the reader its end of file. It must come before the join,
  // or the join would wait forever.
  EXPECT_EQ(QorFClose(ends[1]), S_OK);
  reader.join();
  ::close(ends[0]);
  // Compared as a plain condition, so a mismatch does not print two strings of a megabyte each.
  EXPECT_TRUE(received == payload);
}

TEST_F(FilesTest, EmptyWriteSucceeds) {
  QorFileDescriptor fd = kQorInvalidFile;
  ASSERT_EQ(QorFOpen(dir_.File("empty").c_str(), "w", fd), S_OK);
  std::size_t written = 5;
  // A null pointer is accepted when the length is 0, and the count is still set, from 5 to 0.
  EXPECT_EQ(QorFWrite(fd, nullptr, 0, written), S_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(QorFClose(fd), S_OK);
}

TEST_F(FilesTest, ReadFileReadsOnlyRegularFilesWithinTheLimit) {
  const std::string file = dir_.File("port");
  ScopedTempDir::WriteAll(file, "2000\n");
  const std::string link = dir_.File("link");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // never opened for writing: a read would block
  struct Case {
    std::string path;
    std::size_t maxBytes;
    QorLinkAtPath link;
    HRESULT expected;
    const char* reason;  // in the last error on failure
  };
  // The file holds the five bytes of "2000\n", so a limit of 5 is just enough and 4 is one too
  // few. The link is read or refused according to the third value alone.
  const Case cases[] = {
      {file, 5, QorLinkAtPath::kFollow, S_OK, ""},
      {link, 5, QorLinkAtPath::kFollow, S_OK, ""},
      {link, 5, QorLinkAtPath::kRefuse, E_FAIL, "cannot open the file: "},
      {file, 4, QorLinkAtPath::kFollow, QOR_E_FILE_TOO_LARGE, "more than 4 bytes"},
      {fifo, 5, QorLinkAtPath::kFollow, E_FAIL, "not a regular file"},
      {dir_.path(), 5, QorLinkAtPath::kFollow, E_FAIL, "not a regular file"},
      {dir_.File("missing"), 5, QorLinkAtPath::kFollow, E_FAIL,
       "cannot open the file: No such file or directory"},
      {"", 5, QorLinkAtPath::kFollow, E_INVALIDARG, "empty"},
      {std::string("a\0b", 3), 5, QorLinkAtPath::kFollow, E_INVALIDARG, "zero byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    QorSetLastError(S_OK, "");
    // Must be gone after a failure, so a caller cannot mistake earlier text for the file's
    // content.
    std::string content = "stale";
    EXPECT_EQ(QorReadFile(c.path, c.maxBytes, content, c.link), c.expected)
        << QorGetLastErrorText();
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(content, "2000\n");
      EXPECT_STREQ(QorGetLastErrorText(), "");
    } else {
      EXPECT_TRUE(content.empty());
      EXPECT_EQ(QorGetLastErrorCode(), c.expected);
      EXPECT_NE(std::string(QorGetLastErrorText()).find(c.reason), std::string::npos)
          << QorGetLastErrorText();
    }
  }
}

TEST_F(FilesTest, ReplaceFileWritesANewPrivateFileInsteadOfFollowingALink) {
  const std::string victim = dir_.File("victim");
  ScopedTempDir::WriteAll(victim, "keep me");
  const std::string path = dir_.File("Response.xml");
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  mode_t previous = ::umask(0);
  const HRESULT hr = QorReplaceFile(path, "new");
  ::umask(previous);
  ASSERT_EQ(hr, S_OK) << QorGetLastErrorText();
  struct stat info {};
  // lstat looks at the path itself. stat would follow a link left in place and report the regular
  // file behind it.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ScopedTempDir::ReadAll(path), "new");
  // The link was replaced, not written through, so the file it pointed to keeps its text.
  EXPECT_EQ(ScopedTempDir::ReadAll(victim), "keep me");
  EXPECT_EQ(QorReplaceFile("", "x"), E_INVALIDARG);
}

}  // namespace
