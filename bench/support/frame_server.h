// A minimal loopback server of the benchmarks' own: it accepts connections on 127.0.0.1 and gives
// each one a thread of its own that answers every framed message, either at once with a fixed
// reply (the channel's limit), after the essential work of a request with Xerces-C (the work's
// limit), done on that thread or on a new thread per request (to measure what creating a thread
// costs), or after the floor of the exchange (FloorWork: the least code that does a request).
// Owned by the benchmark that starts it; the destructor stops every thread and joins it.
// Thread-safety: construct and destroy on one thread; the serving threads are internal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo_bench {

class EssentialWork;

class FrameServer {
 public:
  enum class Mode { kEcho, kEssentialWork, kEssentialWorkThreadPerRequest, kFloor };

  explicit FrameServer(Mode mode);
  ~FrameServer();
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

  bool ok() const { return listen_fd_ >= 0; }
  std::uint16_t port() const { return port_; }

  // The median time the server spent on one request (receive to send, not the wait before), in
  // microseconds; 0 before any request.
  double MedianServiceMicros();
  // The CPU time the server has spent serving so far (its connection threads, and the threads of
  // the thread-per-request mode once they have ended), in seconds.
  double ServiceCpuSeconds();

  // The reply of the echo mode: as long as a thin response.
  static const std::string& EchoReply();

 private:
  void AcceptLoop();
  void Serve(int fd);

  Mode mode_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;  // guards clients_ and workers_
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
  std::atomic<long long> request_thread_cpu_ns_{0};  // of the ended per-request threads
  std::mutex service_mutex_;                         // guards service_us_
  std::vector<double> service_us_;
  std::mutex pool_mutex_;                             // guards pool_
  std::vector<std::unique_ptr<EssentialWork>> pool_;  // kept parsers for per-request threads
};

}  // namespace tarvo_bench
