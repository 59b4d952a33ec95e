// Diagnostic dumps: written only when TARVO_DUMP_DIR names a directory, into a private
// per-process sub-directory, masked, and never outside it.
#include "VelTarvoDumpUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "VelTarvoPathUtils.h"
#include "agent/agent_test_support.h"
#include "support/agent/built_document.h"

namespace {

namespace fs = std::filesystem;

// Runs the dump calls against temporary directories, with TARVO_DUMP_DIR set through ScopedEnv,
// and then inspects the disk. File copies and written documents both land in the directory this
// helper computes, such as tarvo-4711 under the root for process 4711, so it must match the name
// the dump code builds. S_OK means written, S_FALSE means dumps are off, and bad input gives a
// failure code.
std::string ProcessDir(const agent_test::TempDir& root) {
  return root / ("tarvo-" + std::to_string(::getpid()));
}

TEST(DumpUtils, OffUnlessTheVariableNamesADirectory) {
  agent_test::TempDir dir;
  agent_test::WriteAll(dir / "doc.xml", "<a/>");
  agent_test::WriteAll(dir / "plain", "x");
  // Unset, empty, nonexistent and a regular file: four ways of not naming a directory.
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(dir / "missing"), std::optional<std::string>(dir / "plain")}) {
    agent_test::ScopedEnv env("TARVO_DUMP_DIR", value);
    EXPECT_TRUE(VelTarvoDumpUtils::GetDumpDirectory().IsEmpty());
    // The source file exists, so S_FALSE can only come from the variable. It is a success code
    // that FAILED() would let through, hence the exact comparison.
    EXPECT_EQ(VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(dir / "doc.xml"), S_FALSE);
  }
}

TEST(DumpUtils, CopiesIntoAPrivateProcessDirectoryMasked) {
  agent_test::TempDir root;
  agent_test::TempDir source;
  agent_test::ScopedEnv env("TARVO_DUMP_DIR", root.path());
  agent_test::WriteAll(source / "cmd.xml",
                       R"(<command cname="login" password="hunter2" cas_transient="c"/>)");
  ASSERT_EQ(VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(source / "cmd.xml"), S_OK);
  EXPECT_EQ(VelTarvoDumpUtils::GetDumpDirectory(), ProcessDir(root));
  const std::string copy = ProcessDir(root) + "/cmd.xml";
  EXPECT_EQ(agent_test::ReadAll(copy),
            R"(<command cname="login" password="***" cas_transient="***"/>)");
  struct stat info;
  ASSERT_EQ(::stat(ProcessDir(root).c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DumpUtils, RefusesWhatCannotBeCopiedSafely) {
  agent_test::TempDir root;
  agent_test::TempDir source;
  agent_test::ScopedEnv env("TARVO_DUMP_DIR", root.path());
  EXPECT_EQ(VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(""), E_INVALIDARG);
  EXPECT_TRUE(FAILED(VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(source / "missing")));
  EXPECT_TRUE(FAILED(VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(source.path() + "/")));
  // Opening a FIFO for reading normally blocks until a writer appears, so code that merely opened
  // it could hang here instead of failing.
  ASSERT_EQ(::mkfifo((source / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(FAILED(VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(source / "fifo")));
}

TEST(DumpUtils, PlantedProcessDirectoryIsNotUsed) {
  agent_test::TempDir root;
  agent_test::TempDir elsewhere;
  agent_test::TempDir source;
  // The link must exist before the first dump call. It leads to a real directory, so a check that
  // follows links would accept it.
  fs::create_directory_symlink(elsewhere.path(), ProcessDir(root));
  agent_test::ScopedEnv env("TARVO_DUMP_DIR", root.path());
  agent_test::WriteAll(source / "cmd.xml", "<a/>");
  EXPECT_TRUE(VelTarvoDumpUtils::GetDumpDirectory().IsEmpty());
  EXPECT_NE(VelTarvoDumpUtils::CopyToTARVODUMPUniqueDirectory(source / "cmd.xml"), S_OK);
  EXPECT_FALSE(fs::exists(elsewhere / "cmd.xml"));
}

class DumpFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running with an empty builder or document.
    ASSERT_EQ(CreateQorIXMLDOMDocumentBuilder(builder_, CLSID_XML4C_DOM), S_OK);
    document_ =
        test_support::BuildDocument(
            {"response", {{"dirname", "/tmp/r", false}, {"ticket", "TKT-1", false}}, {}, {}})
            .document;
    ASSERT_TRUE(document_);
  }
  QorIXMLDOMDocumentBuilder_var builder_;
  QorIDOMDocument_var document_;
};

TEST_F(DumpFileTest, WritesTheDocumentMasked) {
  agent_test::TempDir root;
  agent_test::ScopedEnv env("TARVO_DUMP_DIR", root.path());
  ASSERT_EQ(VelTarvoPathUtils::DumpFile("login_ThinResponse.xml", builder_, document_), S_OK);
  const std::string text = agent_test::ReadAll(ProcessDir(root) + "/login_ThinResponse.xml");
  // Looks for fragments, so the serialiser's layout may change. The directory name must survive
  // while the ticket must not.
  EXPECT_NE(text.find("<response"), std::string::npos) << text;
  EXPECT_NE(text.find("/tmp/r"), std::string::npos) << text;
  EXPECT_EQ(text.find("TKT-1"), std::string::npos) << text;
}

TEST_F(DumpFileTest, NameMustStayInsideTheDumpDirectory) {
  agent_test::TempDir root;
  agent_test::ScopedEnv env("TARVO_DUMP_DIR", root.path());
  // The first name would resolve to escape.xml directly under the root, which is checked below.
  // The second would stay inside, but is refused too.
  for (const char* name : {"../escape.xml", "a/b.xml", "..", ".", ""}) {
    EXPECT_EQ(VelTarvoPathUtils::DumpFile(name, builder_, document_), E_INVALIDARG) << name;
  }
  EXPECT_FALSE(fs::exists(root / "escape.xml"));
  // Holds no document; the name is valid, so the refusal comes from the document alone.
  QorIDOMDocument_var none;
  EXPECT_EQ(VelTarvoPathUtils::DumpFile("x.xml", builder_, none), E_INVALIDARG);
}

TEST_F(DumpFileTest, NothingIsWrittenWhenDumpsAreOff) {
  agent_test::ScopedEnv env("TARVO_DUMP_DIR", std::nullopt);
  EXPECT_EQ(VelTarvoPathUtils::DumpFile("x.xml", builder_, document_), S_FALSE);
}

}  // namespace
