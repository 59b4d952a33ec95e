// Finding the agent: the port-file directory's default, the port file read whole and checked, the
// process-id file, and which failure a connector is told about.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "framework/scoped_temp_dir.h"
#include "support/os.h"
#include "tarvo/connect/Agent.h"
#include "tarvo/connect/Errors.h"

namespace kit = tarvo::connect;

namespace {

class FindAgentTest : public ::testing::Test {
 protected:
  std::string PortFile() const { return dir_.File("vutengine.port"); }
  ScopedTempDir dir_;
};

TEST_F(FindAgentTest, APortFileIsDigitsThenALineFeedAndNothingElse) {
  struct Case {
    const char* label;
    std::string content;
    int port;  // 0: refused
    const char* told;
  };
  // Valid ports run from 1 to 65535 in at most five digits, so "00080" gives 80. Control bytes are
  // expected in the message as \x0d and the like. In the nul case the literal is split so that \0
  // does not swallow the two zeros after it as an octal escape; its length is 2, 0, NUL, 0, 0 and
  // line feed, which makes 6.
  const Case cases[] = {
      {"usual", "2000\n", 2000, nullptr},
      {"lowest", "1\n", 1, nullptr},
      {"highest", "65535\n", 65535, nullptr},
      {"leading zeros", "00080\n", 80, nullptr},
      {"empty", "", 0, "holds no port number (it is empty)"},
      {"no line feed", "2000", 0, "holds no port number: \"2000\""},
      {"two line feeds", "2000\n\n", 0, "holds no port number"},
      {"carriage return", "2000\r\n", 0, "\"2000\\x0d\\x0a\""},
      {"blank before", " 2000\n", 0, "holds no port number"},
      {"sign", "+2000\n", 0, "holds no port number"},
      {"zero", "0\n", 0, "holds no port number"},
      {"too high", "65536\n", 0, "holds no port number"},
      {"six digits", "100000\n", 0, "holds no port number"},
      {"only a line feed", "\n", 0, "holds no port number"},
      {"far too long", std::string(1000, '7') + "\n", 0, "far too long"},
      {"nul",
       std::string("20\0"
                   "00\n",
                   6),
       0, "\\x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir::WriteAll(PortFile(), c.content);
    if (c.port != 0) {
      kit::AgentAddress address = kit::FindAgent(dir_.path());
      EXPECT_EQ(address.port, c.port);
      EXPECT_EQ(address.portFileDir, dir_.path());
      continue;
    }
    // Any exception other than NoAgentError leaves the test and fails it.
    try {
      kit::FindAgent(dir_.path());
      ADD_FAILURE() << "accepted";
    } catch (const kit::NoAgentError& e) {
      EXPECT_EQ(e.Reason(), kit::NoAgentReason::kMalformedPortFile);
      EXPECT_NE(std::string(e.what()).find(c.told), std::string::npos) << e.what();
      // The message must also give the path of the file, so that a user knows which one to look
      // at.
      EXPECT_NE(std::string(e.what()).find(PortFile()), std::string::npos) << e.what();
    }
  }
}

TEST_F(FindAgentTest, SaysWhichThingIsMissing) {
  const std::string file = dir_.File("a-file");
  ScopedTempDir::WriteAll(file, "x");
  const std::string dirAsPortFile = dir_.File("nested");
  // This makes both nested and, inside it, a directory with the port file's name.
  ASSERT_TRUE(std::filesystem::create_directories(
      std::filesystem::u8path(test_support::JoinPath(dirAsPortFile, "vutengine.port"))));
  struct Case {
    std::string dir;
    kit::NoAgentReason reason;
    const char* told;
  };
  // A path that exists but is a plain file counts as kNoDirectory, like a missing one; only the
  // text tells them apart. Something in the port file's place that is not a regular file counts as
  // malformed, not as missing.
  std::vector<Case> cases = {
      {dir_.path(), kit::NoAgentReason::kNoPortFile, "there is no port file"},
      {dir_.File("missing"), kit::NoAgentReason::kNoDirectory, "does not exist"},
      {file, kit::NoAgentReason::kNoDirectory, "is not a directory"},
      {dirAsPortFile, kit::NoAgentReason::kMalformedPortFile, "is not a regular file"},
  };
  const std::string fifoDir = dir_.File("fifo");
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(fifoDir)));
  // A FIFO, where the system has them, must not block the reader.
  if (test_support::MakeFifo(test_support::JoinPath(fifoDir, "vutengine.port"))) {
    cases.push_back({fifoDir, kit::NoAgentReason::kMalformedPortFile, "is not a regular file"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    try {
      kit::FindAgent(c.dir);
      ADD_FAILURE() << "found an agent";
    } catch (const kit::NoAgentError& e) {
      EXPECT_EQ(e.Reason(), c.reason) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.told), std::string::npos) << e.what();
      // rfind with position 0 looks at the start only, so this checks that the message begins with
      // the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("no agent: ", 0), 0u) << e.what();
    }
  }
}

TEST_F(FindAgentTest, TheProcessIdIsReadWhenItIsThere) {
  ScopedTempDir::WriteAll(PortFile(), "3000\n");
  struct Case {
    const char* content;  // null: no file
    long pid;
  };
  // The process id is optional. A missing or malformed file gives 0 and never makes FindAgent
  // fail; "4242" without its line feed is malformed, just as for a port.
  const Case cases[] = {{nullptr, 0}, {"4242\n", 4242}, {"4242", 0}, {"abc\n", 0}, {"0\n", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    std::error_code ignored;
    // The file of the round before has to go, or the case without a file would read it. In the
    // first round there is nothing to remove, so the error is ignored.
    std::filesystem::remove(std::filesystem::u8path(dir_.File("vutengine.processid")), ignored);
    if (c.content) ScopedTempDir::WriteAll(dir_.File("vutengine.processid"), c.content);
    kit::AgentAddress address = kit::FindAgent(dir_.path());
    EXPECT_EQ(address.port, 3000);
    EXPECT_EQ(address.pid, c.pid);
  }
}

}  // namespace
