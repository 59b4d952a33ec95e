// Connector processes: forked, started together, their request times sent back through pipes.
#include "connector_processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "connector_exchange.h"
#include "latency_recorder.h"
#include "loopback_socket.h"
#include "request_files.h"

namespace tarvo_bench {
namespace {

// What a connector process sends back, before the times of its requests.
struct Report {
  std::uint64_t answered = 0;
  std::uint64_t failed = 0;
  // Stays 0 when no request was answered, so the parent checks answered before it uses either
  // time.
  std::int64_t first_start_ns = 0;  // steady clock, the same in every process
  std::int64_t last_end_ns = 0;
};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A pipe may take fewer bytes than offered, so the loop goes on from where the last write stopped,
// and a call interrupted by a signal is repeated.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// End of stream before size bytes counts as failure, so a child that ended without its report
// gives false. A size of 0 succeeds without reading, as for a report with no answered requests.
bool ReadAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One connector: prepares its request directories (under a base of its own, removed before it
// returns) and connects, says it is ready, waits for the start, then sends its requests one at a
// time and writes its report to out. The exit status of the process.
int RunOneConnector(std::uint16_t port, int requests, int ready, int go, int out) {
  // Its destructor removes the base directory on every return path. That must happen inside this
  // function, because the caller ends the process with _exit, which runs no destructors.
  RequestFiles files;
  std::vector<PreparedRequest> prepared(static_cast<std::size_t>(requests));
  for (PreparedRequest& request : prepared) {
    if (!files.Prepare(request)) return 2;
  }
  const int fd = ConnectLoopback(port);
  if (fd < 0) return 2;
  const char byte = 1;
  char start = 0;
  // Nothing is ever written to go: the read blocks until the last copy of its write end is closed,
  // so a single close in the parent releases all waiting children at once.
  if (!WriteAll(ready, &byte, 1) || ::read(go, &start, 1) != 0) return 2;  // go: end of stream
  Report report;
  std::vector<double> latencies;
  latencies.reserve(prepared.size());
  std::string document;
  for (const PreparedRequest& request : prepared) {
    const std::int64_t begun = NowNs();
    const bool ok = Exchange(fd, request, document);
    const std::int64_t ended = NowNs();
    if (!ok) break;  // a connection out of step answers nothing more
    // The old count is compared, so only the first answered request sets the start time.
    if (report.answered++ == 0) report.first_start_ns = begun;
    report.last_end_ns = ended;
    latencies.push_back(static_cast<double>(ended - begun) / 1000.0);
  }
  // The request that broke the loop and those never sent all count as failed: if the 40th of 100
  // fails, answered is 39 and failed is 61.
  report.failed = prepared.size() - report.answered;
  CloseSocket(fd);
  for (const PreparedRequest& request : prepared) files.Remove(request);
  // The report goes first because its answered count tells the parent how many doubles follow. Raw
  // bytes will do, since both ends are the same program after fork and share the struct's layout.
  return WriteAll(out, &report, sizeof report) &&
                 WriteAll(out, latencies.data(), latencies.size() * sizeof(double))
             ? 0
             : 2;
}

}  // namespace

ConnectorsResult RunConnectorProcesses(std::uint16_t port, int connectors, int requests) {
  ConnectorsResult result;
  // All children share these two pipes: ready carries one byte from each connected child, go
  // carries only its end of stream.
  int ready[2], go[2];
  if (::pipe(ready) != 0) {
    result.error = "cannot make a pipe";
    return result;
  }
  if (::pipe(go) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    result.error = "cannot make a pipe";
    return result;
  }
  std::vector<pid_t> children;
  std::vector<int> outputs;
  for (int c = 0; c < connectors; ++c) {
    int out[2];
    // Leaves the loop rather than the function, so that the children already forked are still
    // started, read and reaped below.
    if (::pipe(out) != 0) break;
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(out[0]);
      ::close(out[1]);
      break;
    }
    if (child == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      ::close(out[0]);
      // fork also copied the read ends of the earlier children's report pipes, which this child
      // has no use for.
      for (int earlier : outputs) ::close(earlier);
      ::_exit(RunOneConnector(port, requests, ready[1], go[0], out[1]));
    }
    ::close(out[1]);
    children.push_back(child);
    outputs.push_back(out[0]);
  }
  ::close(ready[1]);
  ::close(go[0]);
  // Every connector connected before any request begins.
  int connected = 0;
  for (char byte = 0;
       connected < static_cast<int>(children.size()) && ReadAll(ready[0], &byte, 1);) {
    ++connected;
  }
  ::close(go[1]);  // the start
  ::close(ready[0]);

  std::int64_t first_ns = 0, last_ns = 0;
  // The reports are read before the children are waited for: a child with more times than its pipe
  // holds (64 KiB by default on Linux, about 8,000 doubles) blocks in write until the parent
  // reads, and would never exit.
  for (int output : outputs) {
    Report report;
    if (ReadAll(output, &report, sizeof report)) {
      std::vector<double> latencies(report.answered);
      if (ReadAll(output, latencies.data(), latencies.size() * sizeof(double))) {
        result.latencies_us.insert(result.latencies_us.end(), latencies.begin(), latencies.end());
      }
      result.failed += report.failed;
      if (report.answered > 0) {
        // 0 means that no start is known yet, so the first report with an answer sets it and later
        // ones can only lower it.
        first_ns =
            first_ns == 0 ? report.first_start_ns : std::min(first_ns, report.first_start_ns);
        last_ns = std::max(last_ns, report.last_end_ns);
      }
    } else {
      // Without a report nothing is known of this child's requests, so all of them count as
      // failed.
      result.failed += static_cast<std::uint64_t>(requests);
    }
    ::close(output);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  if (static_cast<int>(children.size()) != connectors || connected != connectors) {
    result.error = "not every connector process could start and connect";
  }
  // The span covers all connectors together: starts at 5.0 s and 5.2 s with ends at 7.0 s and 6.5
  // s give 2.0 s.
  result.seconds = last_ns > first_ns ? static_cast<double>(last_ns - first_ns) / 1e9 : 0;
  return result;
}

std::uint64_t TimeConnectorProcesses(benchmark::State& state, std::uint16_t port, int connectors,
                                     int requests) {
  LatencyRecorder latency;
  std::uint64_t answered = 0;
  double seconds = 0;
  for (auto _ : state) {
    ConnectorsResult result = RunConnectorProcesses(port, connectors, requests);
    if (!result.error.empty() || result.failed != 0) {
      const std::string error = result.error.empty()
                                    ? std::to_string(result.failed) + " requests not answered"
                                    : result.error;
      state.SkipWithError(error.c_str());
      break;
    }
    // The iteration's time is set by hand, so forking, preparing and connecting stay out of it;
    // the benchmark must be registered with UseManualTime for it to count.
    state.SetIterationTime(result.seconds);
    latency.Add(result.latencies_us);
    answered += result.latencies_us.size();
    seconds += result.seconds;
  }
  latency.Report(state);
  // Total requests over total time, not the mean of the runs' rates: 1000 requests in 1 s and 1000
  // in 3 s give 500.
  state.counters["rps"] = seconds > 0 ? answered / seconds : 0;
  return answered;
}

}  // namespace tarvo_bench
