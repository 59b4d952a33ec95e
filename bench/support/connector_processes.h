// Connectors as applications run them: each in a process of its own, with a connection of its own
// to the agent, sending one request at a time (a fresh request directory each, prepared before its
// clock starts; the reply waited for and its response document read). The processes start their
// requests together once all are connected, and hand the time of every request back to the parent.
// Owned by the benchmark that runs them; each call forks and reaps its own processes.
// Thread-safety: call from one thread. The processes are forked from the caller: they use only
// what they make themselves (and the C library's memory and Xerces-C, idle in the parent then).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo_bench {

struct ConnectorsResult {
  std::vector<double> latencies_us;  // every answered request, of every connector
  std::uint64_t failed = 0;          // requests not answered as they should be
  double seconds = 0;                // from the first request's start to the last reply
  std::string error;                 // why the run could not be made, if it could not
};

// Runs `connectors` processes against 127.0.0.1:port, each sending `requests` requests.
ConnectorsResult RunConnectorProcesses(std::uint16_t port, int connectors, int requests);

// The benchmarks' loop over such runs, one per iteration (its time the iteration's): reports
// p50_us, p99_us (over every request of every run) and rps; a run that cannot be made, or in which
// a request is not answered, ends it with that error. The requests answered.
std::uint64_t TimeConnectorProcesses(benchmark::State& state, std::uint16_t port, int connectors,
                                     int requests);

}  // namespace tarvo_bench
