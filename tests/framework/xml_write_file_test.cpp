// Writing documents to files: new 0600 files, never through a symbolic link, clear failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/xml_test_base.h"

namespace {

// Checks WriteToFile against the in-memory writer and the file system. SetUp parses one document,
// and the tests write it and compare the file's text with WriteText, or look at the file's type,
// its mode and what else lies in the directory. The failure cases also check that the last error
// names the path and that a neighbouring file keeps its content.
class XmlWriteFileTest : public XmlTestBase {
 protected:
  void SetUp() override {
    XmlTestBase::SetUp();
    // The literal is split before the e because a hex escape takes in every hex digit after it,
    // and \x9Fe would not fit a char.
    ASSERT_EQ(ParseText("<response dirname=\"/d\" filename=\"Response.xml\">Gr\xC3\xB6\xC3\x9F"
                        "e &amp; &lt;more&gt;</response>",
                        document_),
              S_OK);
  }
  HRESULT WriteTo(const std::string& path) {
    return builder_->WriteToFile(document_, path.c_str(), List({"QorEncoding"}), List({"UTF-8"}));
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat info {};
    // lstat describes a link itself rather than its target, so a link left at the path fails the
    // callers' S_ISREG checks.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
  }
  // Names in the directory other than the expected ones (left-over temporary files).
  std::size_t EntriesIn(const std::string& dir) const {
    // Every entry counts, expected ones included, so callers compare with a full total, such as 1
    // after a single write.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      (void)entry;
      ++count;
    }
    return count;
  }

  QorIDOMDocument_var document_;
};

TEST_F(XmlWriteFileTest, WritesTheSameTextAsWriteIntoANew0600File) {
  const std::string path = dir_ + "/Response.xml";
  ASSERT_EQ(WriteTo(path), S_OK) << QorGetLastErrorText();
  EXPECT_EQ(ReadFile(path), WriteText(document_));
  EXPECT_TRUE(S_ISREG(ModeOf(path)));
  EXPECT_EQ(ModeOf(path) & 07777, 0600u);
  EXPECT_EQ(EntriesIn(dir_), 1u);

  QorIDOMDocument_var back;
  ASSERT_EQ(ParseFile(path, back), S_OK);
  EXPECT_EQ(WriteText(back), WriteText(document_));
}

TEST_F(XmlWriteFileTest, ReplacesAnExistingFileWithANewPrivateOne) {
  // The old content is longer than the document, so writing over it without truncation would leave
  // trailing x bytes and break the comparison.
  const std::string path = WriteFile("Response.xml", std::string(10000, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(WriteTo(path), S_OK) << QorGetLastErrorText();
  EXPECT_EQ(ReadFile(path), WriteText(document_));
  EXPECT_EQ(ModeOf(path) & 07777, 0600u);
}

TEST_F(XmlWriteFileTest, DoesNotFollowASymbolicLinkAtThePath) {
  const std::string victim = WriteFile("victim.txt", "untouched");
  const std::string path = dir_ + "/link.xml";
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  const std::string dangling = dir_ + "/dangling.xml";
  // Following this link would create its missing target, which the exists check below would
  // reveal.
  ASSERT_EQ(::symlink((dir_ + "/created-through-link").c_str(), dangling.c_str()), 0);

  ASSERT_EQ(WriteTo(path), S_OK) << QorGetLastErrorText();
  ASSERT_EQ(WriteTo(dangling), S_OK) << QorGetLastErrorText();
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/created-through-link"));
  for (const std::string& written : {path, dangling}) {
    EXPECT_TRUE(S_ISREG(ModeOf(written))) << written;
    EXPECT_EQ(ReadFile(written), WriteText(document_));
  }
}

TEST_F(XmlWriteFileTest, FailsClearlyWhenTheFileCannotBeWritten) {
  std::filesystem::create_directory(dir_ + "/sub");
  WriteFile("sub/keep.txt", "k");
  for (const std::string& path : {dir_ + "/missing/Response.xml", dir_ + "/sub", dir_ + "/sub/",
                                  dir_ + "/sub/keep.txt/x.xml"}) {
    SCOPED_TRACE(path);
    // Clearing the last error first means the text found below comes from this write.
    QorSetLastError(S_OK, nullptr);
    EXPECT_EQ(WriteTo(path), E_FAIL);
    EXPECT_NE(std::string(QorGetLastErrorText()).find(path), std::string::npos)
        << QorGetLastErrorText();
  }
  EXPECT_EQ(EntriesIn(dir_ + "/sub"), 1u) << "no temporary file is left behind";
  EXPECT_EQ(ReadFile(dir_ + "/sub/keep.txt"), "k");
  EXPECT_EQ(builder_->WriteToFile(document_, "", List({"QorEncoding"}), List({"UTF-8"})),
            E_INVALIDARG);
  QorIDOMDocument_var none;
  EXPECT_EQ(builder_->WriteToFile(none, (dir_ + "/x.xml").c_str(), List({}), List({})),
            E_INVALIDARG);
}

TEST_F(XmlWriteFileTest, WithoutTheEncodingOptionNoDeclarationIsWritten) {
  const std::string path = dir_ + "/plain.xml";
  ASSERT_EQ(builder_->WriteToFile(document_, path.c_str(), List({}), List({})), S_OK);
  EXPECT_EQ(ReadFile(path), WriteText(document_, false));
  // Searching backwards from position 0 can match only at the very start, so a declaration before
  // the root would give npos.
  EXPECT_EQ(ReadFile(path).rfind("<response ", 0), 0u);
}

}  // namespace
