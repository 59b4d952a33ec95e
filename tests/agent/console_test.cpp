// Console lines: every value shown on standard output is masked like a trace line and cannot
// break its line.
#include "VelTarvoConsole.h"

#include <gtest/gtest.h>

#include <string>

#include "VelTarvoClientTrace.h"

namespace {

// Checks two console calls: one returns a value masked and escaped, the other sends fixed text to
// standard output unchanged. The secret must be registered before the table runs, because its last
// row expects that text to become ***.
TEST(ConsoleValue, IsMaskedAndKeptOnItsLine) {
  VelTarvoTraceRegisterSecret("console-secret-41");
  struct Case {
    const char* value;
    const char* shown;
  };
  // Line feeds come out as a backslash and n, yet a tab stays. Line feeds around the equals sign
  // don't stop the token's value from being masked.
  const Case cases[] = {
      {"ping", "ping"},
      {"/home/me/run/vutengine.port", "/home/me/run/vutengine.port"},
      {"ping\ntarvo-agent: stopped", "ping\\ntarvo-agent: stopped"},
      {"a\rb\x1b[2Jc\td", "a\\rb\\x1b[2Jc\td"},
      {"x password=\"hunter2\"", "x password=\"***\""},
      {"x token\n=\nS", "x token\\n=\\n***"},
      {"<pin>1234</pin>", "<pin>***</pin>"},
      {"uses console-secret-41 here", "uses *** here"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VelTarvoConsoleValue(c.value), c.shown) << "value: " << c.value;
  }
}

TEST(ConsoleWrite, WritesTheTextAsItStandsAndFlushesIt) {
  testing::internal::CaptureStdout();
  VelTarvoConsoleWrite("\n fixed text with its own line feeds \n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n fixed text with its own line feeds \n");
}

}  // namespace
