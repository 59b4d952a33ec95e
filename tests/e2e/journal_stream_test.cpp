// The agent's lines under systemd: on a stream that $JOURNAL_STREAM names (by its device and
// inode), each line begins with its syslog priority, failures "<3>", warnings "<4>", the agent's
// ordinary lines "<6>", trace lines "<7>"; a stream that is not the one named is written as it
// always is. Without prefixes the lines are what they always were.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "device:inode" of the file at path, made empty first: what systemd puts in $JOURNAL_STREAM.
std::string StreamIdentity(const std::string& path) {
  close(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Whether every line begins with one of the prefixes.
bool EachLineBeginsWithOneOf(const std::string& text, const std::vector<std::string>& prefixes) {
  for (const std::string& line : Lines(text)) {
    bool found = false;
    for (const std::string& prefix : prefixes) found = found || line.rfind(prefix, 0) == 0;
    if (!found) return false;
  }
  return true;
}

bool HasLine(const std::string& text, const std::string& start) {
  for (const std::string& line : Lines(text)) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

// The agent serves one request with its trace on standard output and a $NOTIFY_SOCKET that
// cannot be used (a warning on standard error), with JOURNAL_STREAM naming one stream, the other,
// or a file that is neither.
TEST(JournalStream, TheNamedStreamGetsPrioritiesAndTheOtherStaysAsItIs) {
  enum class Named { kStdout, kStderr, kNeither };
  struct Case {
    const char* label;
    Named named;
  };
  const Case cases[] = {
      {"stdout", Named::kStdout}, {"stderr", Named::kStderr}, {"another file", Named::kNeither}};
  for (const Case& c : cases) {
    ScratchDir scratch;
    Agent agent(scratch, {"--trace", "stdout"}, {"NOTIFY_SOCKET=relative/notify"});
    const std::string identity =
        StreamIdentity(c.named == Named::kStdout   ? agent.stdoutPath()
                       : c.named == Named::kStderr ? agent.stderrPath()
                                                   : scratch.path() + "/elsewhere");
    ASSERT_FALSE(identity.empty()) << c.label;
    agent.AddEnv("JOURNAL_STREAM=" + identity);
    std::string error;
    ASSERT_TRUE(agent.Start(error)) << c.label << ": " << error;
    TarvoClient client(agent.portFile());
    ASSERT_TRUE(client.Open(kWait, error)) << c.label << ": " << error;
    TarvoThinResponse reply;
    ASSERT_TRUE(Exchange(client, MakeRequest(scratch.Make("requests"), "ping"), reply)) << c.label;
    client.Close();
    ASSERT_EQ(agent.Stop(SIGTERM), 0) << c.label << ": " << agent.Stderr();
    const std::string out = agent.Stdout();
    const std::string err = agent.Stderr();

    if (c.named == Named::kStdout) {
      EXPECT_TRUE(EachLineBeginsWithOneOf(out, {"<6>", "<7>"})) << c.label << ":\n" << out;
      EXPECT_TRUE(HasLine(out, "<6>tarvo-agent: listening on 127.0.0.1 port ")) << out;
      EXPECT_TRUE(HasLine(out, "<6> VelTarvoRequestProcessor::Begin : _ThreadName = ")) << out;
      EXPECT_TRUE(HasLine(out, "<7>")) << "no trace line: " << out;
    } else {
      EXPECT_TRUE(HasLine(out, "tarvo-agent: listening on 127.0.0.1 port ")) << c.label << out;
      EXPECT_EQ(out.find("<6>"), std::string::npos) << c.label << ":\n" << out;
      EXPECT_EQ(out.find("<7>"), std::string::npos) << c.label << ":\n" << out;
    }
    const std::string warning = "tarvo-agent: NOTIFY_SOCKET is neither an absolute path";
    EXPECT_TRUE(HasLine(err, (c.named == Named::kStderr ? "<4>" : "") + warning))
        << c.label << ":\n"
        << err;
  }
}

// A failure that ends the agent is an error in the journal.
TEST(JournalStream, AFailureToStartIsAnError) {
  ScratchDir scratch;
  const std::string open = scratch.Make("open");
  chmod(open.c_str(), 0777);
  Agent agent(scratch, {"--port-file-dir", open});
  agent.AddEnv("JOURNAL_STREAM=" + StreamIdentity(agent.stderrPath()));
  ASSERT_TRUE(agent.Launch());
  EXPECT_EQ(agent.WaitForExit(), 1);
  EXPECT_TRUE(HasLine(agent.Stderr(), "<3>tarvo-agent: ")) << agent.Stderr();
  EXPECT_TRUE(EachLineBeginsWithOneOf(agent.Stderr(), {"<3>"})) << agent.Stderr();
}

}  // namespace
}  // namespace e2e
