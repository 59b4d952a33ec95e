// The benchmarks' own loopback server: a thread per connection.
#include "frame_server.h"

#include <algorithm>
#include <chrono>

#include "cpu_clock.h"
#include "essential_work.h"
#include "floor_work.h"
#include "loopback_socket.h"

namespace tarvo_bench {

// Serves framed messages on a loopback port, one thread per connection. The constructor listens
// and starts the accepting thread, which records each client and starts Serve for it; Serve then
// loops over receive, work and send in the way the mode selects, until a receive or send fails. If
// listening fails, no thread is started and ok() is false. The destructor unwinds this in order:
// acceptor, then workers, then descriptors.
FrameServer::FrameServer(Mode mode) : mode_(mode) {
  if (mode_ == Mode::kEssentialWork) EnsureXercesInitialized();
  listen_fd_ = ListenLoopback(port_);
  if (listen_fd_ >= 0) acceptor_ = std::thread([this] { AcceptLoop(); });
}

FrameServer::~FrameServer() {
  ShutdownSocket(listen_fd_);
  // Once the acceptor has ended no client can be added, so the shutdown loop below reaches all of
  // them.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : clients_) ShutdownSocket(fd);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  // Closed only after the workers have ended: an earlier close would free the number for reuse
  // while a worker still reads from it.
  for (int fd : clients_) CloseSocket(fd);
  CloseSocket(listen_fd_);
}

double FrameServer::MedianServiceMicros() {
  std::lock_guard<std::mutex> lock(service_mutex_);
  if (service_us_.empty()) return 0;
  // With an even count this is the upper of the two middle samples: of 4, index 2, the third
  // smallest.
  auto middle = service_us_.begin() + static_cast<std::ptrdiff_t>(service_us_.size() / 2);
  std::nth_element(service_us_.begin(), middle, service_us_.end());
  return *middle;
}

double FrameServer::ServiceCpuSeconds() {
  double seconds = static_cast<double>(request_thread_cpu_ns_.load()) * 1e-9;
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::thread& worker : workers_) {
    const double used = ThreadCpuSeconds(worker.native_handle());
    // An unreadable clock gives -1, which must not lower the sum.
    if (used > 0) seconds += used;
  }
  return seconds;
}

const std::string& FrameServer::EchoReply() {
  static const std::string reply =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><response dirname=\"" +
      std::string(64, 'd') + "\" filename=\"BenchResponse.xml\">SomeThing</response>";
  return reply;
}

void FrameServer::AcceptLoop() {
  for (;;) {
    const int fd = AcceptClient(listen_fd_);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FrameServer::Serve(int fd) {
  std::string request, reply;
  if (mode_ == Mode::kEcho) {
    while (ReceiveFrame(fd, request) && SendFrame(fd, EchoReply())) {
    }
    return;
  }
  if (mode_ == Mode::kFloor) {
    FloorWork work;
    while (ReceiveFrame(fd, request)) {
      work.Handle(request, reply);  // an empty reply tells the client that it failed
      if (!SendFrame(fd, reply)) return;
    }
    return;
  }
  if (mode_ == Mode::kEssentialWork) {
    EssentialWork work;
    while (ReceiveFrame(fd, request)) {
      // The clock starts once the request has arrived, so waiting for the client is not counted.
      const auto start = std::chrono::steady_clock::now();
      work.Handle(request, reply);
      const bool sent = SendFrame(fd, reply);
      const std::chrono::duration<double, std::micro> took =
          std::chrono::steady_clock::now() - start;
      {
        std::lock_guard<std::mutex> lock(service_mutex_);
        service_us_.push_back(took.count());
      }
      if (!sent) return;
    }
    return;
  }
  // A new thread per request; it borrows a kept EssentialWork so that only the thread is new.
  while (ReceiveFrame(fd, request)) {
    bool sent = false;
    // Capturing by reference works because the join below ends the thread before request, reply or
    // sent is used again.
    std::thread([&] {
      std::unique_ptr<EssentialWork> work;
      {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        if (!pool_.empty()) {
          work = std::move(pool_.back());
          pool_.pop_back();
        }
      }
      // The pool is empty at first, so it grows only to the number of requests handled at the same
      // time.
      if (!work) work = std::make_unique<EssentialWork>();
      work->Handle(request, reply);
      sent = SendFrame(fd, reply);
      {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        pool_.push_back(std::move(work));
      }
      // Read by the thread itself as its last step, since its CPU clock is gone once it has ended.
      const double used = ThreadCpuSeconds(pthread_self());
      if (used > 0) request_thread_cpu_ns_ += static_cast<long long>(used * 1e9);
    }).join();
    if (!sent) return;
  }
}

}  // namespace tarvo_bench
