// Latency samples and their quantiles.
#include "latency_recorder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarvo_bench {

// Keeps latency samples in microseconds, timed here between Start and Stop or handed in through
// Add, and turns them into counters. Stop also gives the benchmark its iteration time, in seconds,
// while Add does not. Report reads the quantiles, which reorder the samples.
void LatencyRecorder::Stop(benchmark::State& state) {
  const std::chrono::duration<double> elapsed = Clock::now() - start_;
  state.SetIterationTime(elapsed.count());
  samples_us_.push_back(elapsed.count() * 1e6);
}

void LatencyRecorder::Add(const std::vector<double>& samples_us) {
  samples_us_.insert(samples_us_.end(), samples_us.begin(), samples_us.end());
}

double LatencyRecorder::QuantileMicros(double q) {
  if (samples_us_.empty()) return 0;
  // Nearest rank: the smallest sample at or above the fraction q of all samples.
  const auto wanted = static_cast<std::size_t>(std::ceil(q * samples_us_.size()));
  // The rank is kept within 1 and the sample count, then made an index: q 0.5 of 5 samples wants
  // the 3rd, index 2.
  const std::size_t rank = std::min(samples_us_.size(), std::max<std::size_t>(wanted, 1)) - 1;
  std::nth_element(samples_us_.begin(), samples_us_.begin() + static_cast<std::ptrdiff_t>(rank),
                   samples_us_.end());
  return samples_us_[rank];
}

void LatencyRecorder::Report(benchmark::State& state) {
  // Without samples no counters are set, and the mean never divides by zero.
  if (samples_us_.empty()) return;
  const double mean =
      std::accumulate(samples_us_.begin(), samples_us_.end(), 0.0) / samples_us_.size();
  state.counters["mean_us"] = mean;
  state.counters["p50_us"] = QuantileMicros(0.50);
  state.counters["p99_us"] = QuantileMicros(0.99);
  state.counters["samples"] = static_cast<double>(samples_us_.size());
}

}  // namespace tarvo_bench
