// Collects the time of each request of one benchmark run and reports it: the run's manual
// iteration time, and the counters p50_us, p99_us and mean_us that the driver reads.
// Owned by one benchmark run (a local of the benchmark function).
// Thread-safety: one thread.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace tarvo_bench {

class LatencyRecorder {
 public:
  using Clock = std::chrono::steady_clock;

  void Start() { start_ = Clock::now(); }
  // Ends the sample begun by Start and hands its time to the benchmark.
  void Stop(benchmark::State& state);
  // Samples timed elsewhere (in microseconds), without a time for the benchmark.
  void Add(const std::vector<double>& samples_us);
  // Adds the counters; call once after the benchmark loop.
  void Report(benchmark::State& state);

  // The q-quantile (0..1) of the samples in microseconds; 0 without samples.
  double QuantileMicros(double q);

 private:
  Clock::time_point start_{};
  std::vector<double> samples_us_;
};

// Times step() once per benchmark iteration and reports the counters at the end; the first step
// that returns false ends the run with failure as its error.
template <class Step>
void TimeEach(benchmark::State& state, const char* failure, Step&& step) {
  LatencyRecorder latency;
  for (auto _ : state) {
    latency.Start();
    const bool ok = step();
    latency.Stop(state);
    if (!ok) {
      state.SkipWithError(failure);
      break;
    }
  }
  latency.Report(state);
}

}  // namespace tarvo_bench
