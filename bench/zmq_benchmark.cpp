// C: a peer a user might pick instead. ZeroMQ REQ/REP over loopback TCP, the REP thread doing the
// same essential work as the benchmarks' own server (B), the client the same connector.
#include <benchmark/benchmark.h>
#include <zmq.h>

#include <string>
#include <thread>

#include "support/bench_main.h"
#include "support/connector_exchange.h"
#include "support/essential_work.h"
#include "support/request_files.h"

namespace tarvo_bench {
namespace {

// A REP socket on its own thread; destroying the object ends the context and joins the thread.
class ZmqWorkServer {
 public:
  // A failed setup leaves endpoint_ empty and starts no thread; C_zmq checks the endpoint before
  // it connects.
  ZmqWorkServer() : context_(zmq_ctx_new()) {
    EnsureXercesInitialized();
    void* socket = zmq_socket(context_, ZMQ_REP);
    char endpoint[256] = {};
    size_t size = sizeof endpoint;
    // The "*" lets the system pick a free port, and ZMQ_LAST_ENDPOINT then gives the address with
    // the actual port, which clients need.
    if (!socket || zmq_bind(socket, "tcp://127.0.0.1:*") != 0 ||
        zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size) != 0) {
      if (socket) zmq_close(socket);
      return;
    }
    endpoint_ = endpoint;
    // The socket now belongs to the new thread, which also closes it. ZeroMQ sockets must not be
    // used by two threads at once.
    thread_ = std::thread([socket] { Serve(socket); });
  }
  ~ZmqWorkServer() {
    zmq_ctx_shutdown(context_);  // makes the server's blocking receive fail with ETERM
    if (thread_.joinable()) thread_.join();
    // Waits until every socket of the context is closed, so the thread is joined first and clients
    // must have closed their sockets before the server is destroyed.
    zmq_ctx_term(context_);
  }
  ZmqWorkServer(const ZmqWorkServer&) = delete;
  ZmqWorkServer& operator=(const ZmqWorkServer&) = delete;

  void* context() const { return context_; }
  const std::string& endpoint() const { return endpoint_; }

 private:
  static void Serve(void* socket) {
    EssentialWork work;
    std::string request, reply;
    zmq_msg_t message;
    for (;;) {
      zmq_msg_init(&message);
      if (zmq_msg_recv(&message, socket, 0) < 0) break;
      request.assign(static_cast<const char*>(zmq_msg_data(&message)), zmq_msg_size(&message));
      zmq_msg_close(&message);
      // A REP socket must send a reply before it can receive again, so each request is answered
      // with exactly one send.
      work.Handle(request, reply);
      if (zmq_send(socket, reply.data(), reply.size(), 0) < 0) break;
    }
    zmq_msg_close(&message);
    // With no linger time, unsent replies are dropped and cannot hold up zmq_ctx_term.
    int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(socket);
  }

  void* context_;
  std::string endpoint_;
  std::thread thread_;
};

void C_zmq(benchmark::State& state) {
  ZmqWorkServer server;
  RequestFiles files;
  void* socket = nullptr;
  if (!server.endpoint().empty() && files.ok()) {
    socket = zmq_socket(server.context(), ZMQ_REQ);
    if (socket && zmq_connect(socket, server.endpoint().c_str()) != 0) {
      zmq_close(socket);
      socket = nullptr;
    }
  }
  if (!socket) {
    state.SkipWithError("cannot start the ZeroMQ REP server");
    return;
  }
  // Kept outside the lambda so that the buffers are reused from one exchange to the next.
  std::string reply, document;
  TimeExchanges(
      state, files,
      [&](const PreparedRequest& request) {
        bool ok =
            zmq_send(socket, request.thin_request.data(), request.thin_request.size(), 0) >= 0;
        zmq_msg_t message;
        zmq_msg_init(&message);
        // Receives only after a successful send, since a REQ socket with no request under way
        // cannot receive.
        ok = ok && zmq_msg_recv(&message, socket, 0) >= 0;
        if (ok) {
          reply.assign(static_cast<const char*>(zmq_msg_data(&message)), zmq_msg_size(&message));
          ok = ReadResponseFor(request, reply, document);
        }
        zmq_msg_close(&message);
        return ok;
      },
      [] { return std::string("no valid reply from the ZeroMQ server"); });
  // The client socket lives in the server's context, so it has to be closed before server goes out
  // of scope, or its destructor would block.
  int linger = 0;
  zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
  zmq_close(socket);
}
BENCHMARK(C_zmq)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvo_bench

int main(int argc, char** argv) {
  return tarvo_bench::RunBenchmarkMain(argc, argv, nullptr);
}
