// B: the limit of the work. The benchmarks' own minimal server does the essential work of each
// request on its connection's thread (Xerces-C parser and serializer kept for the thread's life):
// one request at a time, and as a rate with 8 connections, one request in flight on each; and with
// 1 or 8 connector processes, a connection each, as the agent's figure K plays them.
// L: the floor of the exchange, the same server doing the least code a request needs (FloorWork)
// on its connection's thread, one request at a time.
// The client plays the connector: a fresh request directory per request (prepared outside the
// timed part), then send, wait for the reply and read the response document (timed).
// cpu_us: the CPU time of the server's serving threads per request over the run.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <map>
#include <vector>

#include "support/bench_main.h"
#include "support/connector_exchange.h"
#include "support/connector_processes.h"
#include "support/cpu_clock.h"
#include "support/essential_work.h"
#include "support/frame_server.h"
#include "support/latency_recorder.h"
#include "support/loopback_socket.h"
#include "support/peak_memory.h"
#include "support/request_files.h"

namespace tarvo_bench {
namespace {

void RunServed(benchmark::State& state, FrameServer::Mode mode) {
  FrameServer server(mode);
  RequestFiles files;
  const int fd = server.ok() && files.ok() ? ConnectLoopback(server.port()) : -1;
  if (fd < 0) {
    state.SkipWithError("cannot start the work server");
    return;
  }
  std::string document;
  const double cpu_before = server.ServiceCpuSeconds();
  TimeExchanges(
      state, files, [&](const PreparedRequest& request) { return Exchange(fd, request, document); },
      [] { return std::string("no valid reply from the work server"); });
  if (mode == FrameServer::Mode::kEssentialWork) {
    state.counters["server_p50_us"] = server.MedianServiceMicros();
  }
  state.counters["cpu_us"] =
      CpuMicrosPerRequest(server.ServiceCpuSeconds() - cpu_before, state.iterations());
  CloseSocket(fd);
}

void B_work(benchmark::State& state) {
  RunServed(state, FrameServer::Mode::kEssentialWork);
}
BENCHMARK(B_work)->UseManualTime()->Unit(benchmark::kMicrosecond);

void L_floor(benchmark::State& state) {
  RunServed(state, FrameServer::Mode::kFloor);
}
BENCHMARK(L_floor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Requests per second with `connections` connections and one request in flight on each; each
// benchmark iteration is a batch of `batch` requests. mode picks whether the server does the work
// on the connection's thread or on a new thread per request.
void RunRate(benchmark::State& state, FrameServer::Mode mode, int connections, long batch) {
  FrameServer server(mode);
  RequestFiles files;
  std::vector<int> sockets;
  for (int i = 0; server.ok() && files.ok() && i < connections; ++i) {
    const int fd = ConnectLoopback(server.port());
    if (fd >= 0) sockets.push_back(fd);
  }
  if (sockets.size() != static_cast<std::size_t>(connections)) {
    state.SkipWithError("cannot start the work server");
  }
  TimeBatches(
      state,
      [&](LoadResult& result) {
        if (sockets.size() != static_cast<std::size_t>(connections)) return false;
        result = RunLoad(sockets, 1, static_cast<std::uint64_t>(batch), files);
        return true;
      },
      [&] { return server.ServiceCpuSeconds(); });
  for (int fd : sockets) CloseSocket(fd);
}

// B_work_connectors: K's connector processes against the work server: the time of each request
// with 1 or 8 processes, what the machine itself gives when 8 connectors share it. The server runs
// in a process of its own, so that the connectors are forked from a process without threads.
void B_work_connectors(benchmark::State& state) {
  int port_pipe[2], stop_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) {
    state.SkipWithError("cannot make a pipe");
    return;
  }
  const pid_t server = ::fork();
  if (server == 0) {
    ::close(port_pipe[0]);
    ::close(stop_pipe[1]);
    FrameServer work(FrameServer::Mode::kEssentialWork);
    const std::uint16_t port = work.ok() ? work.port() : 0;
    char byte = 0;
    if (::write(port_pipe[1], &port, sizeof port) == sizeof port) {
      while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    ::_exit(0);  // the serving threads end with the process
  }
  ::close(port_pipe[1]);
  ::close(stop_pipe[0]);
  std::uint16_t port = 0;
  const bool started =
      server > 0 && ::read(port_pipe[0], &port, sizeof port) == sizeof port && port != 0;
  ::close(port_pipe[0]);
  if (started) {
    TimeConnectorProcesses(state, port, static_cast<int>(state.range(0)),
                           static_cast<int>(Scaled(100, 4)));
  } else {
    state.SkipWithError("cannot start the work server");
  }
  ::close(stop_pipe[1]);  // the server process ends
  if (server > 0) ::waitpid(server, nullptr, 0);
}

// I_scan and I_dom: the limits for a large command document (a file list of 1, 4 or 15 MB, as
// the agent's figure I sends): the file scanned once by Xerces-C's SAX2 reader with no handler
// work, and parsed once into a Xerces-C DOM as B parses a command document (the file read into
// memory, a kept parser); for the DOM also the growth of the peak resident memory, in a child.
const std::string& LargeDocumentPath(long megabytes) {
  static RequestFiles files;
  static std::map<long, PreparedRequest> documents;
  PreparedRequest& request = documents[megabytes];
  if (request.document_path.empty()) {
    files.Prepare(request, FileListDocumentText(static_cast<std::size_t>(megabytes) << 20));
  }
  return request.document_path;
}

void I_scan(benchmark::State& state) {
  const std::string& path = LargeDocumentPath(state.range(0));
  TimeEach(state, "the document does not scan", [&] { return EssentialWork::ScanFile(path); });
  state.counters["doc_bytes"] = static_cast<double>(static_cast<std::size_t>(state.range(0)) << 20);
}

void I_dom(benchmark::State& state) {
  const std::string& path = LargeDocumentPath(state.range(0));
  EssentialWork work;
  std::string cname, cse;
  TimeEach(state, "the document does not parse",
           [&] { return work.ParseCommandDocument(path, cname, cse); });
  state.counters["peak_growth_kib"] = static_cast<double>(PeakGrowthInChildKiB([&] {
    EssentialWork fresh;
    return fresh.ParseCommandDocument(path, cname, cse);
  }));
  state.counters["doc_bytes"] = static_cast<double>(static_cast<std::size_t>(state.range(0)) << 20);
}

void RegisterRates() {
  const struct {
    const char* name;
    FrameServer::Mode mode;
    int connections;
    long batch;
  } kRates[] = {
      {"B_work_rate_1", FrameServer::Mode::kEssentialWork, 1, 200},
      {"B_work_rate_8", FrameServer::Mode::kEssentialWork, 8, 800},
      {"B_work_thread_per_request_rate_1", FrameServer::Mode::kEssentialWorkThreadPerRequest, 1,
       200},
      {"B_work_thread_per_request_rate_8", FrameServer::Mode::kEssentialWorkThreadPerRequest, 8,
       800},
  };
  for (const auto& rate : kRates) {
    const long batch = Scaled(rate.batch, rate.connections);
    benchmark::RegisterBenchmark(rate.name,
                                 [rate, batch](benchmark::State& state) {
                                   RunRate(state, rate.mode, rate.connections, batch);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("B_work_connectors", B_work_connectors)
      ->ArgName("processes")
      ->Arg(1)
      ->Arg(8)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (auto* benchmark : {benchmark::RegisterBenchmark("I_scan", I_scan),
                          benchmark::RegisterBenchmark("I_dom", I_dom)}) {
    benchmark->ArgName("MB")->Arg(1)->Arg(4)->Arg(15)->UseManualTime()->Unit(
        benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace tarvo_bench

int main(int argc, char** argv) {
  return tarvo_bench::RunBenchmarkMain(argc, argv, tarvo_bench::RegisterRates);
}
