// Connector-side exchanges and the load generator.
#include "connector_exchange.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "cpu_clock.h"
#include "latency_recorder.h"
#include "loopback_socket.h"
#include "response_reader.h"

namespace tarvo_bench {

// Plays the connector's side of a request: sends the thin request over a socket, matches the reply
// to the request by directory, and reads the response document that the reply names. TimeExchanges
// times single exchanges, TimeBatches times whole batches, and RunLoad spreads a number of
// requests over several worker threads. With one worker per socket RunLoad uses Exchange directly;
// with more, the workers share a SharedConnection, whose reader thread gives out the replies.
bool ReadResponseFor(const PreparedRequest& request, const std::string& reply,
                     std::string& response_document) {
  std::string dirname, filename, result;
  if (!ParseThinResponse(reply, dirname, filename) || dirname != request.directory) return false;
  return ReadResponseDocument(dirname + "/" + filename, response_document, result) &&
         result == "success";
}

// Takes the next frame on fd as the answer to this request, so one caller at a time may use the
// socket.
bool Exchange(int fd, const PreparedRequest& request, std::string& response_document) {
  std::string reply;
  return SendFrame(fd, request.thin_request) && ReceiveFrame(fd, reply) &&
         ReadResponseFor(request, reply, response_document);
}

// Only exchange runs on the clock; the request directory is made before it and removed after it,
// also when it fails. failure is called only after a failed exchange, so its text can describe
// what went wrong.
void TimeExchanges(benchmark::State& state, RequestFiles& files,
                   const std::function<bool(const PreparedRequest&)>& exchange,
                   const std::function<std::string()>& failure) {
  PreparedRequest request;
  LatencyRecorder latency;
  for (auto _ : state) {
    if (!files.Prepare(request)) {
      state.SkipWithError("cannot write the request directory");
      break;
    }
    latency.Start();
    const bool ok = exchange(request);
    latency.Stop(state);
    files.Remove(request);
    if (!ok) {
      state.SkipWithError(failure().c_str());
      break;
    }
  }
  latency.Report(state);
}

void TimeBatches(benchmark::State& state, const std::function<bool(LoadResult&)>& batch,
                 const std::function<double()>& cpu_seconds) {
  std::uint64_t completed = 0;
  double seconds = 0;
  const double cpu_before = cpu_seconds();
  for (auto _ : state) {
    LoadResult result;
    // No error is set here, so a batch that returns false must have called SkipWithError on the
    // state itself.
    if (!batch(result)) break;
    if (result.failed != 0) {
      state.SkipWithError("a request failed");
      break;
    }
    state.SetIterationTime(result.seconds);
    completed += result.completed;
    seconds += result.seconds;
  }
  // The rate comes from the totals, not from a mean of the batch rates: 1000 requests in 1 s and
  // 1000 in 3 s give 500 per second, not 667.
  state.counters["rps"] = seconds > 0 ? completed / seconds : 0;
  state.counters["cpu_us"] = CpuMicrosPerRequest(cpu_seconds() - cpu_before, completed);
}

namespace {

// One connection shared by several workers: writes go out whole under a lock, and one reader
// thread hands each reply to the worker whose request directory it names.
class SharedConnection {
 public:
  explicit SharedConnection(int fd) : fd_(fd) {}

  void StartReader() {
    reader_ = std::thread([this] { ReadLoop(); });
  }
  void StopReader() {
    ShutdownSocket(fd_);  // the load is over: nothing more is expected on this socket
    if (reader_.joinable()) reader_.join();
  }

  // Sends the request and waits for its reply (false when the connection broke).
  bool Call(const PreparedRequest& request, std::string& reply) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (broken_) return false;
    // The slot is entered before the send, so that even an immediate reply finds it. The directory
    // is the key, so two calls waiting at once must not share one.
    Slot& slot = waiting_[request.directory];  // map nodes stay put while others come and go
    slot.done = false;
    {
      std::lock_guard<std::mutex> write_lock(write_mutex_);
      lock.unlock();
      if (!SendFrame(fd_, request.thin_request)) {
        lock.lock();
        waiting_.erase(request.directory);
        return false;
      }
    }
    lock.lock();
    slot.arrived.wait(lock, [&] { return slot.done || broken_; });
    // done decides, not broken_: a reply that arrived just before the connection ended still
    // counts.
    const bool ok = slot.done;
    reply = std::move(slot.reply);
    waiting_.erase(request.directory);
    return ok;
  }

 private:
  // One waiting worker; it alone is woken when its reply arrives.
  struct Slot {
    bool done = false;
    std::string reply;
    std::condition_variable arrived;
  };

  void ReadLoop() {
    std::string reply, dirname, filename;
    while (ReceiveFrame(fd_, reply)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ParseThinResponse(reply, dirname, filename)) {
        auto it = waiting_.find(dirname);
        // A reply that names a directory nobody waits for is dropped.
        if (it != waiting_.end()) {
          it->second.reply = reply;
          it->second.done = true;
          it->second.arrived.notify_one();
        }
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under mutex_, so a worker either sees it before it waits or is already waiting and gets
    // the wake-up below; later calls fail at once.
    broken_ = true;
    for (auto& waiting : waiting_) waiting.second.arrived.notify_one();
  }

  int fd_;
  std::thread reader_;
  std::mutex write_mutex_;
  std::mutex mutex_;  // guards waiting_ and broken_
  std::map<std::string, Slot> waiting_;
  bool broken_ = false;
};

}  // namespace

LoadResult RunLoad(const std::vector<int>& sockets, int workers_per_connection,
                   std::uint64_t requests, RequestFiles& files) {
  LoadResult result;
  if (sockets.empty() || workers_per_connection < 1) return result;
  // A lone worker reads its own replies in order, so it needs neither a reader thread nor locks.
  const bool shared = workers_per_connection > 1;
  std::vector<std::unique_ptr<SharedConnection>> connections;
  if (shared) {
    for (int fd : sockets) {
      connections.push_back(std::make_unique<SharedConnection>(fd));
      connections.back()->StartReader();
    }
  }
  std::atomic<std::uint64_t> issued{0}, completed{0}, failed{0};
  std::vector<PreparedRequest> prepared(requests);  // removed once the clock has stopped
  auto worker = [&](std::size_t connection) {
    std::string reply, document;
    // Each fetch_add gives a number to one worker, which alone uses prepared[n] until the join.
    // With 3 requests the workers get 0, 1 and 2, and a worker that draws 3 or more ends. The
    // vector has its full size from the start, so the references stay valid.
    for (std::uint64_t n; (n = issued.fetch_add(1)) < requests;) {
      PreparedRequest& request = prepared[n];
      if (!files.Prepare(request)) {
        failed.fetch_add(1);
        continue;
      }
      bool ok;
      if (shared) {
        ok = connections[connection]->Call(request, reply) &&
             ReadResponseFor(request, reply, document);
      } else {
        ok = Exchange(sockets[connection], request, document);
      }
      (ok ? completed : failed).fetch_add(1);
      if (!ok && !shared) return;  // a private connection that failed is out of sync
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < sockets.size(); ++c) {
    for (int w = 0; w < workers_per_connection; ++w) threads.emplace_back(worker, c);
  }
  // The workers must be done before StopReader, because shutting the socket down would break calls
  // still waiting for a reply.
  for (auto& thread : threads) thread.join();
  // The time includes each worker's Prepare calls, but not the removal of the directories.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& connection : connections) connection->StopReader();
  for (const PreparedRequest& request : prepared) {
    // The directory is still empty for numbers that no worker took, as when every private
    // connection failed early; completed and failed then add up to less than requests.
    if (!request.directory.empty()) files.Remove(request);
  }
  result.completed = completed.load();
  result.failed = failed.load();
  return result;
}

}  // namespace tarvo_bench
