// What both programs' mains answer for a command line that asks for no run.
#include <gtest/gtest.h>

#include <string>

#include "TarvoFlags.h"

namespace {

// Checks the answer given for each parse outcome, with both output streams captured. Help goes to
// stdout with status 0, an error goes to stderr with status 2 behind the program's name, and a run
// prints nothing and returns false.
TEST(FlagsAnswerTest, HelpAndErrorsAreAnsweredAndARunIsLeftToTheProgram) {
  struct Case {
    TarvoFlagsOutcome outcome;
    bool answered;
    int status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {TarvoFlagsOutcome::kHelp, true, 0, "usage: prog [flags]\n", ""},
      {TarvoFlagsOutcome::kError, true, 2, "", "prog: unknown flag --x\n"},
      {TarvoFlagsOutcome::kRun, false, 7, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    // Neither answer uses 7, so finding it unchanged shows that a run leaves the status alone.
    int status = 7;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool answered = TarvoAnswerInsteadOfRun(
        c.outcome, "prog", [] { return std::string("usage: prog [flags]\n"); }, "unknown flag --x",
        status);
    // Both captures end before the checks, since googletest's own failure reports would otherwise
    // land in the captured output.
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
