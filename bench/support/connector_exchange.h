// One request as a connector makes it over a framed connection: send the thin request, wait for
// the thin response, and read the response document it names. Also a load generator that keeps
// several requests in flight, on one shared connection or on a connection each.
// Owned by the benchmark that uses it.
// Thread-safety: Exchange uses its socket on the calling thread only; RunLoad starts and joins
// its own threads.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "request_files.h"

namespace tarvo_bench {

// The timed part of one request on socket fd. response_document receives the file's bytes.
// False when the reply does not come, does not name a document in the request directory, or the
// document cannot be read or does not say result="success".
bool Exchange(int fd, const PreparedRequest& request, std::string& response_document);
// Checks a thin response against its request and reads the document it names.
bool ReadResponseFor(const PreparedRequest& request, const std::string& reply,
                     std::string& response_document);

// The latency benchmarks' loop, one request per iteration: a fresh request directory prepared
// before the clock starts, the exchange timed, the directory removed after the clock has stopped,
// and the latency counters reported at the end. exchange says whether a valid reply came; the
// first that does not ends the run with failure() as its error.
void TimeExchanges(benchmark::State& state, RequestFiles& files,
                   const std::function<bool(const PreparedRequest&)>& exchange,
                   const std::function<std::string()>& failure);

struct LoadResult {
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  double seconds = 0;
  double RequestsPerSecond() const { return seconds > 0 ? completed / seconds : 0; }
};

// The rate benchmarks' loop, one batch of requests per iteration: batch fills in its result, or
// returns false to end the run (having said why with SkipWithError); a batch with a failed
// request ends it too. Reports "rps" over all batches and "cpu_us", the CPU time that
// cpu_seconds (the server's clock, read before and after) gives per completed request.
void TimeBatches(benchmark::State& state, const std::function<bool(LoadResult&)>& batch,
                 const std::function<double()>& cpu_seconds);

// Sends `requests` requests with `workers_per_connection` connector threads on each of the
// connected sockets; every worker has one request in flight at a time, prepares its request
// directory, waits for its own reply and reads the response document. Replies on a shared
// connection are matched to their requests by the directory they name. The clock runs from the
// first request to the last reply; the request directories are removed after it has stopped
// (removing them inside it makes the parent directory's lock in the kernel the bottleneck). A
// shared socket is shut down at the end (its reader stops); a private one stays usable.
LoadResult RunLoad(const std::vector<int>& sockets, int workers_per_connection,
                   std::uint64_t requests, RequestFiles& files);

}  // namespace tarvo_bench
