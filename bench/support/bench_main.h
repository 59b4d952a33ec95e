// The shared main of the benchmark programs: reads the benchmarks' own flags (and strips them
// before Google Benchmark sees the rest), lets the program register the benchmarks whose sizes
// depend on them, and runs the benchmarks asked for.
// Flags: --batch_scale=X (rate batches and counts scaled by X; small for the smoke run),
// --soak_requests=N (requests of the memory soak), --launches=N (launches per run of G),
// --agent=PATH (the tarvo-agent program).
// Thread-safety: BenchFlags is written once by the main thread before any benchmark runs.
#pragma once

#include <string>

namespace tarvo_bench {

struct BenchFlags {
  double batch_scale = 1.0;
  long soak_requests = 100000;
  long launches = 3;
  std::string agent_path;
};

const BenchFlags& Flags();
// n scaled by --batch_scale, at least minimum.
long Scaled(long n, long minimum = 1);

// Parses the flags, calls register_benchmarks (may be null) and runs; the process's exit code.
int RunBenchmarkMain(int argc, char** argv, void (*register_benchmarks)());

}  // namespace tarvo_bench
