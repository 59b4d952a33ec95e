// Flag parsing and the common main of the benchmark programs.
#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tarvo_bench {
namespace {

// Splits the command line in two: known flags go into one static BenchFlags, and the rest goes on
// to Google Benchmark. RunBenchmarkMain fills the flags before it calls register_benchmarks, so
// registration code and running benchmarks can read them through Flags() and Scaled().
BenchFlags& MutableFlags() {
  static BenchFlags flags;
  return flags;
}

// Takes "--name=value" out of argv; true when arg was one of ours.
bool TakeFlag(const char* arg, BenchFlags& flags) {
  // For "--agent=/x" the name's length is 7, arg[7] is "=" and the value starts at arg + 8. An
  // empty value is still non-null, so the flag counts as taken.
  auto value_of = [arg](const char* name) -> const char* {
    const std::size_t length = std::strlen(name);
    return std::strncmp(arg, name, length) == 0 && arg[length] == '=' ? arg + length + 1 : nullptr;
  };
  if (const char* v = value_of("--batch_scale")) {
    flags.batch_scale = std::strtod(v, nullptr);
  } else if (const char* v2 = value_of("--soak_requests")) {
    flags.soak_requests = std::strtol(v2, nullptr, 10);
  } else if (const char* v3 = value_of("--launches")) {
    flags.launches = std::strtol(v3, nullptr, 10);
  } else if (const char* v4 = value_of("--agent")) {
    flags.agent_path = v4;
  } else {
    return false;
  }
  return true;
}

}  // namespace

const BenchFlags& Flags() {
  return MutableFlags();
}

long Scaled(long n, long minimum) {
  // With a scale of 0.01, 200 becomes 2, while 20 rounds to 0 and is raised to minimum.
  const double scaled = std::round(n * Flags().batch_scale);
  return scaled < minimum ? minimum : static_cast<long>(scaled);
}

int RunBenchmarkMain(int argc, char** argv, void (*register_benchmarks)()) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i == 0 || !TakeFlag(argv[i], MutableFlags())) rest.push_back(argv[i]);
  }
  int count = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  if (register_benchmarks) register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tarvo_bench
