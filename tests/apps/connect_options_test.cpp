// tarvo-connect's command line.
#include <gtest/gtest.h>

#include "TarvoConnectOptions.h"

namespace {

// Checks how a command line of flags, a command name and NAME=VALUE attributes becomes options or
// an error text. Parse puts the program name in front, as main would receive it, so the cases list
// only what a user types. It works on its own copy of the arguments, which leaves the tables
// unchanged.
TarvoConnectParse Parse(std::vector<const char*> args, TarvoConnectOptions& options,
                        std::string& error) {
  args.insert(args.begin(), "tarvo-connect");
  return TarvoParseConnectOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(ConnectOptionsTest, CommandAndAttributesInOrder) {
  TarvoConnectOptions options;
  std::string error;
  ASSERT_EQ(
      Parse({"--cse", "CAD", "--timeout=5", "--raw", "echo", "b=2", "a=x=y", "e="}, options, error),
      TarvoConnectParse::kRun)
      << error;
  EXPECT_EQ(options.cse, "CAD");
  EXPECT_EQ(options.timeout, std::chrono::seconds(5));
  EXPECT_TRUE(options.raw);
  EXPECT_EQ(options.cname, "echo");
  // A value is all that follows the first "=", so "a=x=y" gives "x=y" and "e=" gives an empty
  // value, not an error.
  tarvo::connect::Attributes expected{{"b", "2"}, {"a", "x=y"}, {"e", ""}};
  EXPECT_EQ(options.attributes, expected);
}

TEST(ConnectOptionsTest, TimeoutTakesFractionsOfASecond) {
  struct Case {
    const char* text;
    long long ms;  // 0: refused
  };
  // The limits are one millisecond and 86400 seconds, both accepted. "0.0001" is refused rather
  // than rounded to zero, and "86400.001" is one millisecond too long. A point needs digits on
  // both sides; signs, exponents, spaces and commas are refused.
  const Case cases[] = {
      {"0.5", 500},  {"1.25", 1250}, {"0.001", 1}, {"86400", 86400000}, {"86400.000", 86400000},
      {"2.0", 2000}, {"0", 0},       {"0.000", 0}, {"0.0001", 0},       {"86400.001", 0},
      {".5", 0},     {"1.", 0},      {"1.2.3", 0}, {"-1", 0},           {"1e3", 0},
      {" 1", 0},     {"1,5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TarvoConnectOptions options;
    std::string error;
    const TarvoConnectParse outcome = Parse({"--timeout", c.text, "ping"}, options, error);
    if (c.ms == 0) {
      EXPECT_EQ(outcome, TarvoConnectParse::kError);
      EXPECT_NE(error.find("--timeout"), std::string::npos) << error;
    } else {
      ASSERT_EQ(outcome, TarvoConnectParse::kRun) << error;
      EXPECT_EQ(options.timeout.count(), c.ms);
    }
  }
}

// The launch flag makes the command optional; without it, an empty command line is an error.
TEST(ConnectOptionsTest, LaunchNeedsNoCommandAndDefaultsToPing) {
  TarvoConnectOptions options;
  std::string error;
  ASSERT_EQ(Parse({"--launch-separate", "/dir"}, options, error), TarvoConnectParse::kRun);
  EXPECT_EQ(options.launchDir, "/dir");
  EXPECT_EQ(options.cname, "ping");
}

TEST(ConnectOptionsTest, UsageErrors) {
  struct Case {
    std::vector<const char*> args;
    const char* reason;
  };
  // Each reason is a fragment looked for in the message. An empty value after "=" is reported
  // differently from a missing one, and "cname" is refused as an attribute because the command
  // already has its own place.
  const Case cases[] = {
      {{}, "no command"},
      {{"--timeout", "0", "ping"}, "--timeout"},
      {{"--timeout", "abc", "ping"}, "--timeout"},
      {{"--timeout"}, "needs a value"},
      {{"ping", "noequals"}, "NAME=VALUE"},
      {{"ping", "1a=b"}, "NAME=VALUE"},
      {{"ping", "a b=c"}, "NAME=VALUE"},
      {{"ping", "cname=x"}, "first argument"},
      {{"pi\"ng"}, "command name"},
      {{"--doc", "/f.xml", "ping"}, "--doc"},
      {{"--doc="}, "non-empty"},
      {{"--what", "ping"}, "unknown flag"},
      {{"--raw=1", "ping"}, "takes no value"},
      {{"--timeout="}, "non-empty"},
  };
  for (const Case& c : cases) {
    // The first case has no arguments, so there is no args[0] to show.
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args[0]);
    TarvoConnectOptions options;
    std::string error;
    EXPECT_EQ(Parse(c.args, options, error), TarvoConnectParse::kError);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
