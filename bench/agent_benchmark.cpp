// D-H: the real thing. A tarvo-agent process (tracing off, or to a file) serving "ping" requests
// whose command documents look like a connector's, each in its own request directory:
//   D  one request at a time, driven by the client class, the response document read back;
//   E  the same with tracing to a file;
//   D_agent_rate_1 / F_agent_rate_8  requests per second with 1 or 8 in flight on one connection;
//   G  from a "LaunchSeparateProcess" request until the secondary listener's port file exists;
//   H  resident memory and threads of an idle agent, and after a soak of many requests;
//   I  a request whose command document is a large file list (1, 4 or 15 MB), to a fresh agent:
//      its time, the growth of the agent's peak resident memory over its size before the request,
//      and its resident memory one second after the reply (growth over before, the largest of the
//      run's requests).
//   J  the user's next ping after a crowd of 4,000 connect-and-close cycles by another user;
//   K  connectors as applications run them: 1 or 8 processes, each with a connection of its own,
//      one request at a time each: the time of each request and the rate of all together;
//   N  a connector's first request (connect, send, reply) alone, and while another connector
//      holds an idle connection (before its first request, and after one).
// cpu_us: the CPU time of the whole agent process (every thread) per request over the run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "TarvoClient.h"
#include "TarvoThinMessages.h"
#include "support/agent_process.h"
#include "support/bench_main.h"
#include "support/connector_exchange.h"
#include "support/connector_processes.h"
#include "support/cpu_clock.h"
#include "support/latency_recorder.h"
#include "support/loopback_socket.h"
#include "support/peak_memory.h"
#include "support/request_files.h"

namespace tarvo_bench {
namespace {

using std::chrono::milliseconds;

const milliseconds kReplyTimeout(10000);

std::string AgentProgram() {
  return Flags().agent_path.empty() ? TARVO_AGENT_PROGRAM : Flags().agent_path;
}

RequestFiles& Files() {
  static RequestFiles files;
  return files;
}

// One agent per tracing kind, started on first use and stopped when the program ends; null when
// it does not start, the run marked skipped with the reason.
AgentProcess* SharedAgent(benchmark::State& state, const std::string& kind) {
  RequestFiles& files = Files();  // constructed first, so destroyed after the agents
  static std::map<std::string, std::unique_ptr<AgentProcess>> agents;
  auto& agent = agents[kind];
  if (!agent) {
    const std::string folder = files.MakeDirectory("agent_" + kind);
    const std::string trace = kind == "file" ? "file:" + folder + "/trace.log" : "off";
    agent = std::make_unique<AgentProcess>(AgentProgram(), folder, trace);
    std::string error;
    if (!agent->Start(error)) {
      agent.reset();
      state.SkipWithError(error.c_str());
      return nullptr;
    }
  }
  return agent.get();
}

// Opens client on its agent; false when it cannot, the run marked skipped with the reason.
bool OpenClient(benchmark::State& state, TarvoClient& client) {
  std::string error;
  if (client.Open(milliseconds(5000), error)) return true;
  state.SkipWithError(error.c_str());
  return false;
}

void RunLatency(benchmark::State& state, const std::string& kind) {
  AgentProcess* agent = SharedAgent(state, kind);
  if (!agent) return;
  TarvoClient client(agent->port_file());
  if (!OpenClient(state, client)) return;
  std::string error;
  TarvoThinResponse reply;
  std::string document;
  const double cpu_before = agent->CpuSeconds();
  TimeExchanges(
      state, Files(),
      [&](const PreparedRequest& request) {
        return client.Send(request.thin_request, error) &&
               client.WaitForReply(request.directory, kReplyTimeout, reply, error) &&
               ReadResponseFor(request, reply.text, document);
      },
      [&] { return "no valid reply from the agent: " + error + " " + reply.text; });
  state.counters["cpu_us"] =
      CpuMicrosPerRequest(agent->CpuSeconds() - cpu_before, state.iterations());
  client.Close();
}

void D_agent(benchmark::State& state) {
  RunLatency(state, "off");
}
void E_agent_trace_file(benchmark::State& state) {
  RunLatency(state, "file");
}

// Requests per second with `in_flight` connector threads sharing one connection.
void RunRate(benchmark::State& state, int in_flight, long batch) {
  AgentProcess* agent = SharedAgent(state, "off");
  if (!agent) return;
  TimeBatches(
      state,
      [&](LoadResult& result) {
        const int fd =
            ConnectLoopback(static_cast<std::uint16_t>(ReadPortFile(agent->port_file())));
        if (fd < 0) {
          state.SkipWithError("cannot connect to the agent");
          return false;
        }
        result = RunLoad({fd}, in_flight, static_cast<std::uint64_t>(batch), Files());
        CloseSocket(fd);
        return true;
      },
      [&] { return agent->CpuSeconds(); });
}

// Waits until `name` appears in the watched directory; false after timeout_ms.
bool WaitForFile(int watch, const std::string& directory, const std::string& name, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    if (::access((directory + "/" + name).c_str(), F_OK) == 0) return true;
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
      if (::read(watch, buffer, sizeof buffer) < 0) return false;
    }
  }
}

// Ends a secondary listener by giving it the one request it serves.
bool ServeSecondary(const std::string& port_file, std::string& error) {
  TarvoClient secondary(port_file);
  PreparedRequest request;
  TarvoThinResponse reply;
  std::string document;
  const bool ok = secondary.Open(milliseconds(5000), error) && Files().Prepare(request) &&
                  secondary.Send(request.thin_request, error) &&
                  secondary.WaitForReply(request.directory, kReplyTimeout, reply, error) &&
                  ReadResponseFor(request, reply.text, document);
  secondary.Close();
  Files().Remove(request);
  return ok;
}

void G_launch_port_file(benchmark::State& state) {
  AgentProcess* agent = SharedAgent(state, "off");
  if (!agent) return;
  TarvoClient client(agent->port_file());
  if (!OpenClient(state, client)) return;
  std::string error;
  static int launches = 0;
  LatencyRecorder latency;
  for (auto _ : state) {
    const std::string port_dir = Files().MakeDirectory("launch_" + std::to_string(launches++));
    PreparedRequest request;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (!Files().Prepare(request) || watch < 0 ||
        ::inotify_add_watch(watch, port_dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      if (watch >= 0) ::close(watch);
      state.SkipWithError("cannot prepare the launch");
      break;
    }
    const std::string launch =
        TarvoMakeLaunchRequest(port_dir, request.directory, "TarvoCommand.xml");
    latency.Start();
    bool ok = client.Send(launch, error) && WaitForFile(watch, port_dir, "vutengine.port", 5000);
    latency.Stop(state);
    ::close(watch);
    TarvoThinResponse reply;
    ok = ok && client.WaitFor([](const TarvoThinResponse& r) { return r.launch; }, kReplyTimeout,
                              reply, error);
    ok = ok && reply.result == "success" && ServeSecondary(port_dir + "/vutengine.port", error);
    Files().Remove(request);
    if (!ok) {
      error = "launch failed: " + error;
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["port_file_ms"] = latency.QuantileMicros(0.5) / 1000.0;
  latency.Report(state);
  client.Close();
}

void H_memory(benchmark::State& state) {
  const long total = std::max<long>(Flags().soak_requests, 1);
  for (auto _ : state) {
    AgentProcess agent(AgentProgram(), Files().MakeDirectory("agent_soak"), "off");
    std::string error;
    if (!agent.Start(error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::this_thread::sleep_for(milliseconds(300));
    const long idle_rss = agent.ResidentKiB();
    const long idle_anon = agent.ResidentAnonKiB(), idle_file = agent.ResidentFileKiB();
    const long idle_threads = agent.Threads();
    // Batches of 8 in flight on one connection; RunLoad shuts a shared socket down at its end,
    // so each batch gets a connection of its own.
    long done = 0, warm_rss = -1;
    const long batch = std::min<long>(2000, total);
    while (done < total) {
      const int batch_fd =
          ConnectLoopback(static_cast<std::uint16_t>(ReadPortFile(agent.port_file())));
      const long n = std::min(batch, total - done);
      const LoadResult result =
          batch_fd < 0 ? LoadResult{}
                       : RunLoad({batch_fd}, 8, static_cast<std::uint64_t>(n), Files());
      CloseSocket(batch_fd);
      if (result.completed != static_cast<std::uint64_t>(n)) {
        state.SkipWithError("a soak request failed");
        return;
      }
      done += n;
      if (warm_rss < 0) warm_rss = agent.ResidentKiB();  // after the first batch
    }
    // Idle workers of the agent's thread pool end after 30 s of idleness.
    const long threads_after = agent.WaitForThreadsAtMost(idle_threads, 40000);
    std::this_thread::sleep_for(milliseconds(300));
    const long after_rss = agent.ResidentKiB();
    state.counters["rss_anon_growth_kib"] =
        static_cast<double>(agent.ResidentAnonKiB() - idle_anon);
    state.counters["rss_file_growth_kib"] =
        static_cast<double>(agent.ResidentFileKiB() - idle_file);
    state.counters["soak_requests"] = static_cast<double>(done);
    state.counters["rss_idle_kib"] = static_cast<double>(idle_rss);
    state.counters["rss_warm_kib"] = static_cast<double>(warm_rss);
    state.counters["rss_after_kib"] = static_cast<double>(after_rss);
    state.counters["rss_growth_kib"] = static_cast<double>(after_rss - idle_rss);
    state.counters["rss_growth_after_warmup_kib"] = static_cast<double>(after_rss - warm_rss);
    state.counters["threads_idle"] = static_cast<double>(idle_threads);
    state.counters["threads_after"] = static_cast<double>(threads_after);
  }
}

void I_agent_large_document(benchmark::State& state) {
  static int runs = 0;
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string text = FileListDocumentText(bytes);
  AgentProcess agent(AgentProgram(), Files().MakeDirectory("agent_large_" + std::to_string(runs++)),
                     "off");
  std::string error;
  if (!agent.Start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  TarvoClient client(agent.port_file());
  if (!OpenClient(state, client)) return;
  LatencyRecorder latency;
  long peak_growth = 0, growth_after = 0;
  for (auto _ : state) {
    PreparedRequest request;
    if (!Files().Prepare(request, text)) {
      state.SkipWithError("cannot write the request directory");
      break;
    }
    const long before = agent.ResidentKiB();
    ResetPeakResident(agent.pid());
    TarvoThinResponse reply;
    std::string document;
    latency.Start();
    const bool ok = client.Send(request.thin_request, error) &&
                    client.WaitForReply(request.directory, milliseconds(60000), reply, error) &&
                    ReadResponseFor(request, reply.text, document);
    latency.Stop(state);
    peak_growth = std::max(peak_growth, StatusKiB(agent.pid(), "VmHWM") - before);
    std::this_thread::sleep_for(milliseconds(1000));
    growth_after = std::max(growth_after, agent.ResidentKiB() - before);
    Files().Remove(request);
    if (!ok) {
      error = "no valid reply from the agent: " + error + " " + reply.text;
      state.SkipWithError(error.c_str());
      break;
    }
  }
  latency.Report(state);
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.counters["peak_growth_kib"] = static_cast<double>(peak_growth);
  state.counters["rss_after_1s_growth_kib"] = static_cast<double>(growth_after);
  client.Close();
}

// The crowd of J: connect-and-close cycles from a child process, as another user when we may
// become one (root), else as our own user. The child's exit status: 0 done, 1 a connect failed.
bool RunCrowd(std::uint16_t port, long cycles) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
    for (long i = 0; i < cycles; ++i) {
      const int fd = ConnectLoopback(port);
      if (fd < 0) ::_exit(1);
      ::close(fd);
    }
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void J_crowd_ping(benchmark::State& state) {
  AgentProcess* agent = SharedAgent(state, "crowd");
  if (!agent) return;
  std::string error;
  const long cycles = Scaled(4000, 200);
  LatencyRecorder latency;
  for (auto _ : state) {
    PreparedRequest request;
    if (!Files().Prepare(request) ||
        !RunCrowd(static_cast<std::uint16_t>(ReadPortFile(agent->port_file())), cycles)) {
      state.SkipWithError("cannot run the crowd");
      break;
    }
    // The crowd still waits in the listener's queue, ahead of this client.
    latency.Start();
    TarvoClient client(agent->port_file());
    TarvoThinResponse reply;
    const bool ok = client.Open(milliseconds(5000), error) &&
                    client.Send(request.thin_request, error) &&
                    client.WaitForReply(request.directory, milliseconds(300000), reply, error);
    latency.Stop(state);
    Files().Remove(request);
    if (!ok) {
      error = "the ping after the crowd failed: " + error;
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["ping_after_crowd_ms"] = latency.QuantileMicros(0.5) / 1000.0;
  state.counters["crowd"] = static_cast<double>(cycles);
}

void K_agent_connectors(benchmark::State& state) {
  AgentProcess* agent = SharedAgent(state, "off");
  if (!agent) return;
  const double cpu_before = agent->CpuSeconds();
  const std::uint64_t answered =
      TimeConnectorProcesses(state, static_cast<std::uint16_t>(ReadPortFile(agent->port_file())),
                             static_cast<int>(state.range(0)), static_cast<int>(Scaled(100, 4)));
  state.counters["cpu_us"] = CpuMicrosPerRequest(agent->CpuSeconds() - cpu_before, answered);
}

// One first request on a new connection: connect, send, reply, response document read.
bool FirstRequest(std::uint16_t port, LatencyRecorder& latency, benchmark::State& state) {
  PreparedRequest request;
  if (!Files().Prepare(request)) return false;
  std::string document;
  latency.Start();
  const int fd = ConnectLoopback(port);
  const bool ok = fd >= 0 && Exchange(fd, request, document);
  latency.Stop(state);
  if (fd >= 0) CloseSocket(fd);
  Files().Remove(request);
  return ok;
}

void N_idle_connection_first_request(benchmark::State& state) {
  AgentProcess* agent = SharedAgent(state, "off");
  if (!agent) return;
  const auto port = static_cast<std::uint16_t>(ReadPortFile(agent->port_file()));
  LatencyRecorder alone, beside_new, beside_used;
  for (auto _ : state) {
    bool ok = FirstRequest(port, alone, state);
    for (const bool used : {false, true}) {
      // The other connector holds its connection idle, before its first request or after one.
      const int idle = ConnectLoopback(port);
      PreparedRequest request;
      std::string document;
      ok = ok && idle >= 0 &&
           (!used || (Files().Prepare(request) && Exchange(idle, request, document)));
      ok = ok && FirstRequest(port, used ? beside_used : beside_new, state);
      if (used) Files().Remove(request);
      if (idle >= 0) CloseSocket(idle);
    }
    if (!ok) {
      state.SkipWithError("a first request was not answered");
      break;
    }
  }
  const double alone_ms = alone.QuantileMicros(0.5) / 1000.0;
  const double beside_ms =
      std::max(beside_new.QuantileMicros(0.5), beside_used.QuantileMicros(0.5)) / 1000.0;
  state.counters["first_alone_ms"] = alone_ms;
  state.counters["first_beside_new_idle_ms"] = beside_new.QuantileMicros(0.5) / 1000.0;
  state.counters["first_beside_used_idle_ms"] = beside_used.QuantileMicros(0.5) / 1000.0;
  state.counters["idle_delay_ms"] = beside_ms - alone_ms;
}

void RegisterAgentBenchmarks() {
  benchmark::RegisterBenchmark("D_agent", D_agent)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("E_agent_trace_file", E_agent_trace_file)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  const long batch1 = Scaled(200, 4), batch8 = Scaled(800, 16);
  benchmark::RegisterBenchmark("D_agent_rate_1",
                               [batch1](benchmark::State& s) { RunRate(s, 1, batch1); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("F_agent_rate_8",
                               [batch8](benchmark::State& s) { RunRate(s, 8, batch8); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("G_launch_port_file", G_launch_port_file)
      ->Iterations(std::max<long>(Flags().launches, 1))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("H_memory", H_memory)->Iterations(1)->Unit(benchmark::kSecond);
  // A fixed number of requests per size: each waits a second after its reply.
  for (const auto& size : {std::pair<long, long>{1, 7}, {4, 5}, {15, 3}}) {
    benchmark::RegisterBenchmark("I_agent_large_document", I_agent_large_document)
        ->ArgName("MB")
        ->Arg(size.first)
        ->Iterations(Scaled(size.second, 1))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("J_crowd_ping", J_crowd_ping)
      ->Iterations(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("K_agent_connectors", K_agent_connectors)
      ->ArgName("processes")
      ->Arg(1)
      ->Arg(8)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("N_idle_connection_first_request", N_idle_connection_first_request)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace
}  // namespace tarvo_bench

int main(int argc, char** argv) {
  return tarvo_bench::RunBenchmarkMain(argc, argv, tarvo_bench::RegisterAgentBenchmarks);
}
