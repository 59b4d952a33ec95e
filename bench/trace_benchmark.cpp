// What one trace line costs the agent: a short line and a line carrying a thin request, with the
// sink off and writing to a file, and the secret masking alone. A "ping" request writes about 55
// lines when tracing is on.
#include <benchmark/benchmark.h>

#include "VelTarvoClientTrace.h"
#include "support/bench_main.h"
#include "support/latency_recorder.h"
#include "support/request_files.h"

namespace tarvo_bench {
namespace {

VelTarvoClientTrace gChannel("VelTarvoDetails", "VelTarvoDetails", "STDOUT", 1024, 0);

// sink: 0 off, 1 a file; long_line: the line carries a thin request (attributes to mask).
void T_trace_line(benchmark::State& state) {
  RequestFiles files;
  const bool to_file = state.range(0) != 0;
  if (!files.ok() ||
      FAILED(VelTarvoTraceConfigure(to_file ? "file:" + files.base() + "/trace.log" : "off"))) {
    state.SkipWithError("cannot configure the trace");
    return;
  }
  const std::string text = state.range(1) != 0
                               ? ThinRequestText(files.base() + "/request_x", "TarvoCommand.xml", 7)
                               : std::string("/tmp/request_x/TarvoCommand.xml");
  const QorUnicodeString value(text);
  VelTarvoClientTraceStep step(gChannel, "VelTarvoRequestProcessor::ParseXML");
  LatencyRecorder latency;
  for (auto _ : state) {
    latency.Start();
    step << " Parsing XML : " << value;
    latency.Stop(state);
  }
  latency.Report(state);
  VelTarvoTraceConfigure("off");
}
BENCHMARK(T_trace_line)
    ->ArgNames({"file", "long_line"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime();

void T_trace_mask(benchmark::State& state) {
  const std::string line =
      " ] Server Socket Connection : Content Read : \\n " +
      ThinRequestText("/tmp/tarvo-bench-XXXXXX/request_x", "TarvoCommand.xml", 7);
  LatencyRecorder latency;
  for (auto _ : state) {
    latency.Start();
    benchmark::DoNotOptimize(VelTarvoTraceMask(line));
    latency.Stop(state);
  }
  latency.Report(state);
}
BENCHMARK(T_trace_mask)->UseManualTime();

}  // namespace
}  // namespace tarvo_bench

int main(int argc, char** argv) {
  return tarvo_bench::RunBenchmarkMain(argc, argv, nullptr);
}
