// A stop under load: SIGTERM while hundreds of requests are in flight on one connection and a
// second connector waits. The replies still owed may be lost, but the agent must end with 0 and its
// files gone every time; a request thread still at work while the process ended used to touch what
// the exit had already destroyed (a crash in some of the tries, a sanitizer report in most).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "hostile_fixture.h"

namespace hostile {
namespace {

constexpr int kInFlight = 300;
// Enough tries for the fault to show in nearly every run before it was mended (in most tries under
// AddressSanitizer, in about one of twenty in a plain build).
constexpr int kTries = 60;

TEST(StopUnderLoadTest, EndsWithZeroEveryTimeWhateverIsInFlight) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    e2e::ScratchDir scratch;
    const std::string requests = scratch.Make("requests");
    e2e::Agent agent(scratch);
    std::string error;
    ASSERT_TRUE(agent.Start(error)) << error;
    const ProcessCounts idle = CountsOf(agent.pid());

    RawClient busy;
    std::ifstream portFile(agent.portFile());
    int port = 0;
    ASSERT_TRUE(portFile >> port);
    ASSERT_TRUE(busy.Connect(port));
    std::string frames;
    for (int i = 0; i < kInFlight; ++i) {
      e2e::Request request = e2e::MakeRequest(requests, "sleep", {{"ms", "60000"}});
      frames += Frame(request.thin);
    }
    ASSERT_TRUE(busy.SendBytes(frames));
    // Most of them run (each on a thread of its own) before the stop.
    ASSERT_TRUE(ThreadsRiseAbove(agent.pid(), idle.threads + kInFlight / 2));
    RawClient waiting;
    ASSERT_TRUE(waiting.Connect(port));

    const auto signalled = std::chrono::steady_clock::now();
    const int status = agent.Stop(SIGTERM);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    RecordProperty("stop_ms_" + std::to_string(attempt), std::to_string(took.count()));
    ASSERT_EQ(status, 0) << agent.Stdout() << agent.Stderr();
    EXPECT_NE(access(agent.portFile().c_str(), F_OK), 0) << "the port file was left behind";
    EXPECT_NE(access(agent.pidFile().c_str(), F_OK), 0) << "the process-id file was left behind";
  }
}

}  // namespace
}  // namespace hostile
