// tarvo-agent's command line.
#include <gtest/gtest.h>

#include "TarvoAgentOptions.h"

namespace {

// Runs argument lists through TarvoParseAgentOptions and checks the outcome, the option fields and
// the error text. Parse puts a program name in front, since argv[0] is not an argument, and takes
// the list by value so that the insertion leaves the caller's copy alone. The array has no null
// pointer after its last entry, unlike main's argv, so the parser has to go by the count.
TarvoParseOutcome Parse(std::vector<const char*> args, TarvoAgentOptions& options,
                        std::string& error) {
  args.insert(args.begin(), "tarvo-agent");
  return TarvoParseAgentOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(AgentOptionsTest, DefaultsLeaveEverythingToTheAgentsOwnChoices) {
  TarvoAgentOptions options;
  std::string error;
  ASSERT_EQ(Parse({}, options, error), TarvoParseOutcome::kRun);
  EXPECT_TRUE(options.portFileDir.empty());
  EXPECT_TRUE(options.portRangeMin.empty());
  EXPECT_TRUE(options.portRangeMax.empty());
  EXPECT_TRUE(options.tempDir.empty());
  EXPECT_EQ(options.preLoginAnswer, "false");
  EXPECT_FALSE(options.ruvSecondary);
}

TEST(AgentOptionsTest, EveryFlagInBothSpellings) {
  TarvoAgentOptions options;
  std::string error;
  // Values given as a separate argument and values joined with "=" are mixed in one command line,
  // so each form has to consume exactly its own arguments for the next flag to be found.
  ASSERT_EQ(Parse({"--port-file-dir", "/p", "--port-range=3000-3010", "--temp-dir", "/t",
                   "--trace=file:/x.log", "--prelogin-answer", "", "--ruv-secondary",
                   "--do-service-port-file=/d/vutengine.port"},
                  options, error),
            TarvoParseOutcome::kRun)
      << error;
  EXPECT_EQ(options.portFileDir, "/p");
  // The range is split at the "-" and both ends stay text: "3000-3010" gives "3000" and "3010".
  EXPECT_EQ(options.portRangeMin, "3000");
  EXPECT_EQ(options.portRangeMax, "3010");
  EXPECT_EQ(options.tempDir, "/t");
  EXPECT_EQ(options.trace, "file:/x.log");
  EXPECT_EQ(options.preLoginAnswer, "");
  EXPECT_TRUE(options.ruvSecondary);
  EXPECT_EQ(options.doServicePortFile, "/d/vutengine.port");
}

TEST(AgentOptionsTest, BadFlagsAreRefusedWithAReason) {
  struct Case {
    std::vector<const char*> args;
    const char* reason;
  };
  // The refused ranges cover a missing end, port 0, a port above 65535 (70000), ends in the wrong
  // order (20-10), no numbers, and a number with trailing characters (1x).
  const Case cases[] = {
      {{"--port-range", "3000"}, "MIN-MAX"},     {{"--port-range", "0-10"}, "MIN-MAX"},
      {{"--port-range", "10-70000"}, "MIN-MAX"}, {{"--port-range", "20-10"}, "MIN-MAX"},
      {{"--port-range", "-"}, "MIN-MAX"},        {{"--port-range", "1x-20"}, "MIN-MAX"},
      {{"--trace", "file:"}, "--trace"},         {{"--trace", "syslog"}, "--trace"},
      {{"--temp-dir"}, "needs a value"},         {{"--temp-dir="}, "non-empty"},
      {{"--ruv-secondary=1"}, "takes no value"}, {{"--verbose"}, "unknown flag"},
      {{"extra"}, "unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TarvoAgentOptions options;
    std::string error;
    EXPECT_EQ(Parse(c.args, options, error), TarvoParseOutcome::kError);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The message must stay on one line, because the caller that prints it adds the line end
    // itself.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(AgentOptionsTest, HelpWinsAndNamesEveryFlag) {
  TarvoAgentOptions options;
  std::string error;
  // The valid flag before --help does not turn the outcome into a run.
  EXPECT_EQ(Parse({"--trace", "stderr", "--help"}, options, error), TarvoParseOutcome::kHelp);
  const std::string usage = TarvoAgentUsage();
  for (const char* flag : {"--port-file-dir", "--port-range", "--temp-dir", "--trace",
                           "--prelogin-answer", "--ruv-secondary", "--do-service-port-file"}) {
    EXPECT_NE(usage.find(flag), std::string::npos) << flag;
  }
}

}  // namespace
