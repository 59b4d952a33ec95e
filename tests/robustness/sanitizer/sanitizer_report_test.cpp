// A sanitizer report fails the run: the canary's deliberate fault, under the sanitizer options of
// the environment the suite runs in (scripts/test.sh sets them), ends it with a non-zero status
// and the report, before it carries on. Only in sanitizer builds.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct CanaryRun {
  int status = -1;
  std::string output;
};

CanaryRun RunCanary(const std::string& fault) {
  CanaryRun run;
  const std::string command = std::string(TARVO_SANITIZER_CANARY) + " " + fault + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  run.status = ::pclose(pipe);
  return run;
}

struct Expected {
  const char* fault;
  const char* report;
};

TEST(SanitizerReportTest, AReportFailsTheProcess) {
  const std::string mode = TARVO_SANITIZE_MODE;
  std::vector<Expected> faults;
  if (mode == "address") {
    faults.push_back({"address", "ERROR: AddressSanitizer: heap-buffer-overflow"});
    faults.push_back({"undefined", "runtime error: signed integer overflow"});
  } else if (mode == "thread") {
    faults.push_back({"thread", "WARNING: ThreadSanitizer: data race"});
  } else {
    GTEST_SKIP() << "not a sanitizer build";
  }
  for (const Expected& expected : faults) {
    SCOPED_TRACE(expected.fault);
    const CanaryRun run = RunCanary(expected.fault);
    ASSERT_NE(run.status, -1);
    EXPECT_FALSE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "the fault did not fail the process:\n"
        << run.output;
    EXPECT_NE(run.output.find(expected.report), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("survived"), std::string::npos)
        << "the process went on after the report:\n"
        << run.output;
  }
}

}  // namespace
