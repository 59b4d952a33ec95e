// Where the time of one request goes: each step of the essential work measured alone, with the
// choices that change its cost (a kept parser or a new one per parse, the command document read
// into memory or by Xerces from the file, a response file written new or over an existing one),
// and the cost of creating a thread.
#include <benchmark/benchmark.h>

#include <thread>

#include "support/bench_main.h"
#include "support/essential_work.h"
#include "support/latency_recorder.h"
#include "support/request_files.h"

namespace tarvo_bench {
namespace {

void P_thin_request_parse(benchmark::State& state) {
  EssentialWork::Options options;
  options.reuse_parser = state.range(0) != 0;
  EssentialWork work(options);
  RequestFiles files;
  PreparedRequest request;
  if (!files.Prepare(request)) {
    state.SkipWithError("cannot write the request directory");
    return;
  }
  std::string dirname, filename;
  TimeEach(state, "the thin request does not parse",
           [&] { return work.ParseThinRequest(request.thin_request, dirname, filename); });
  state.counters["bytes"] = static_cast<double>(request.thin_request.size());
}
BENCHMARK(P_thin_request_parse)->ArgName("reuse_parser")->Arg(1)->Arg(0)->UseManualTime();

void P_command_document_parse(benchmark::State& state) {
  EssentialWork::Options options;
  options.reuse_parser = state.range(0) != 0;
  options.document_in_memory = state.range(1) != 0;
  EssentialWork work(options);
  RequestFiles files;
  PreparedRequest request;
  std::string text;
  if (!files.Prepare(request) || !ReadWholeFile(request.document_path, text)) {
    state.SkipWithError("cannot write the request directory");
    return;
  }
  std::string cname, cse;
  TimeEach(state, "the command document does not parse",
           [&] { return work.ParseCommandDocument(request.document_path, cname, cse); });
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(P_command_document_parse)
    ->ArgNames({"reuse_parser", "in_memory"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->UseManualTime();

// Only the root element's "cname" and "cse", by a SAX2 scan that stops after the root's start tag.
void P_command_document_root_only(benchmark::State& state) {
  EssentialWork work;
  RequestFiles files;
  PreparedRequest request;
  if (!files.Prepare(request)) {
    state.SkipWithError("cannot write the request directory");
    return;
  }
  std::string cname, cse;
  TimeEach(state, "the root element's attributes are not read", [&] {
    return work.ReadRootAttributes(request.document_path, cname, cse) && cname == "ping" &&
           cse == "BenchConnector";
  });
}
BENCHMARK(P_command_document_root_only)->UseManualTime();

// The response document written in the ways the agent and its alternatives do it. Each mode but
// the two that replace a file writes into a fresh request directory (prepared outside the clock).
void P_response_write(benchmark::State& state) {
  using Mode = EssentialWork::WriteMode;
  const auto mode = static_cast<Mode>(state.range(0));
  const bool replaces = mode == Mode::kOverwrite || mode == Mode::kRenameOverExisting;
  EssentialWork work;
  RequestFiles files;
  PreparedRequest request;
  std::string path, bytes;
  if (!files.Prepare(request) ||
      (replaces &&
       !work.WriteResponseDocument(request.directory, "ping", "BenchConnector", path))) {
    state.SkipWithError("cannot write the request directory");
    return;
  }
  LatencyRecorder latency;
  for (auto _ : state) {
    if (!replaces) {
      files.Remove(request);
      if (!files.Prepare(request)) {
        state.SkipWithError("cannot write the request directory");
        break;
      }
    }
    latency.Start();
    const bool ok =
        work.WriteResponseDocument(request.directory, "ping", "BenchConnector", path, mode);
    latency.Stop(state);
    if (!ok) {
      state.SkipWithError("cannot write the response document");
      break;
    }
  }
  latency.Report(state);
  if (ReadWholeFile(path, bytes)) state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(P_response_write)->ArgName("mode")->DenseRange(0, 4)->UseManualTime();

void P_thin_response_build(benchmark::State& state) {
  EssentialWork work;
  const std::string path =
      "/tmp/tarvo-bench-XXXXXX/request_00000000-0000-4000-a000-000000000000/BenchResponse.xml";
  std::string reply;
  TimeEach(state, "cannot build the thin response",
           [&] { return work.BuildThinResponse(path, reply); });
  state.counters["bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(P_thin_response_build)->UseManualTime();

// Creating, running and joining an empty thread.
void P_thread_create(benchmark::State& state) {
  LatencyRecorder latency;
  for (auto _ : state) {
    latency.Start();
    std::thread([] {}).join();
    latency.Stop(state);
  }
  latency.Report(state);
}
BENCHMARK(P_thread_create)->UseManualTime();

}  // namespace
}  // namespace tarvo_bench

int main(int argc, char** argv) {
  return tarvo_bench::RunBenchmarkMain(argc, argv, nullptr);
}
