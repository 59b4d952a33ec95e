// A: the limit of the channel. A framed ping-pong over loopback TCP with nothing done in between:
// the client sends a thin-request-sized message, the server's thread answers with a
// thin-response-sized one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "support/bench_main.h"
#include "support/frame_server.h"
#include "support/latency_recorder.h"
#include "support/loopback_socket.h"
#include "support/request_files.h"

namespace tarvo_bench {
namespace {

// pause_us: how long both sides sit idle before each ping (outside the clock), as they do between
// a connector's requests; on a virtual machine an idle CPU takes longer to wake.
void RunChannel(benchmark::State& state, int pause_us) {
  FrameServer server(FrameServer::Mode::kEcho);
  const int fd = server.ok() ? ConnectLoopback(server.port()) : -1;
  if (fd < 0) {
    state.SkipWithError("cannot start the loopback echo server");
    return;
  }
  const std::string request =
      ThinRequestText("/tmp/tarvo-bench-XXXXXX/request_00000000-0000-4000-a000-000000000000",
                      "TarvoCommand.xml", 0);
  std::string reply;
  LatencyRecorder latency;
  for (auto _ : state) {
    if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    latency.Start();
    if (!SendFrame(fd, request) || !ReceiveFrame(fd, reply)) {
      state.SkipWithError("the echo server stopped answering");
      break;
    }
    latency.Stop(state);
  }
  latency.Report(state);
  state.counters["request_bytes"] = static_cast<double>(request.size());
  CloseSocket(fd);
}
void A_channel(benchmark::State& state) {
  RunChannel(state, 0);
}
BENCHMARK(A_channel)->UseManualTime()->Unit(benchmark::kMicrosecond);

void A_channel_after_pause(benchmark::State& state) {
  RunChannel(state, static_cast<int>(state.range(0)));
}
BENCHMARK(A_channel_after_pause)
    ->ArgName("pause_us")
    ->Arg(100)
    ->Arg(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvo_bench

int main(int argc, char** argv) {
  return tarvo_bench::RunBenchmarkMain(argc, argv, nullptr);
}
