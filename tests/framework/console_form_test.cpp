// The console's journal form: each line that begins gets its priority in front, a line that goes
// on from an earlier write gets none, and the text itself is left as it is; $JOURNAL_STREAM is
// read as "device:inode" and nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/QorConsoleForm.h"

namespace {

// Drives QorJournalForm and QorParseJournalStream from tables of literal cases, with no console or
// journal involved. The first table gives each text a priority and a line-start flag, which the
// function both reads and updates, so that one write can tell the next whether its line is still
// open. The second gives strings to the parser and looks at the two numbers only where the parse
// succeeds.
TEST(ConsoleJournalForm, PrefixesEachLineThatBeginsAndKeepsTheText) {
  struct Case {
    const char* label;
    const char* text;
    QorConsolePriority priority;
    // When false, the text first finishes an open line: "c\nd\n" becomes "c\n<6>d\n", since only d
    // begins a line.
    bool atLineStartBefore;
    const char* written;
    bool atLineStartAfter;
  };
  const Case cases[] = {
      {"one line", "tarvo-agent: stopped\n", QorConsolePriority::kInfo, true,
       "<6>tarvo-agent: stopped\n", true},
      {"a failure", "tarvo-agent: no free port\n", QorConsolePriority::kError, true,
       "<3>tarvo-agent: no free port\n", true},
      {"blank lines around a line", "\n Thread Name = x ---> \n", QorConsolePriority::kInfo, true,
       "<6>\n<6> Thread Name = x ---> \n", true},
      {"two lines", "a\nb\n", QorConsolePriority::kDebug, true, "<7>a\n<7>b\n", true},
      {"a line left open", "a\nb", QorConsolePriority::kWarning, true, "<4>a\n<4>b", false},
      {"the rest of an open line", "c\nd\n", QorConsolePriority::kInfo, false, "c\n<6>d\n", true},
      {"nothing", "", QorConsolePriority::kInfo, false, "", false},
      {"a prefix-like text is text", "<3>x\n", QorConsolePriority::kInfo, true, "<6><3>x\n", true},
  };
  for (const Case& c : cases) {
    // The call changes this flag, so each case works on its own copy and checks it after the call.
    bool atLineStart = c.atLineStartBefore;
    EXPECT_EQ(QorJournalForm(c.text, c.priority, atLineStart), c.written) << c.label;
    EXPECT_EQ(atLineStart, c.atLineStartAfter) << c.label;
  }
}

TEST(ConsoleJournalStream, ReadsDeviceColonInodeAndNothingElse) {
  struct Case {
    const char* value;
    bool read;
    std::uint64_t device;
    std::uint64_t inode;
  };
  // The largest 64-bit number is read on either side of the colon; one more must be refused, not
  // wrapped to 0.
  const Case cases[] = {
      {"8:1234567", true, 8, 1234567},
      {"0:0", true, 0, 0},
      {"18446744073709551615:18446744073709551615", true, UINT64_MAX, UINT64_MAX},
      {"18446744073709551616:1", false, 0, 0},
      {"1:18446744073709551616", false, 0, 0},
      {"", false, 0, 0},
      {"8", false, 0, 0},
      {"8:", false, 0, 0},
      {":8", false, 0, 0},
      {"8:9:10", false, 0, 0},
      {" 8:9", false, 0, 0},
      {"8:9 ", false, 0, 0},
      {"-8:9", false, 0, 0},
      {"+8:9", false, 0, 0},
      {"0x8:9", false, 0, 0},
  };
  for (const Case& c : cases) {
    // No case expects 77, so a successful parse that left an output unwritten would show, even for
    // "0:0".
    std::uint64_t device = 77;
    std::uint64_t inode = 77;
    EXPECT_EQ(QorParseJournalStream(c.value, device, inode), c.read) << c.value;
    if (c.read) {
      EXPECT_EQ(device, c.device) << c.value;
      EXPECT_EQ(inode, c.inode) << c.value;
    }
  }
  // A null pointer, which getenv gives for an unset variable, is refused like any malformed text.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  EXPECT_FALSE(QorParseJournalStream(nullptr, device, inode));
}

}  // namespace
