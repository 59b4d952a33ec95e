// A stand-in listener for the connector kit's tests: a loopback server socket with a port file,
// one client at a time, framed messages read and written by the test's script on a thread of
// its own. It answers like the agent does: it writes a document into the request directory and
// sends the thin response that names it. Owned by one test.
// Thread-safety: the script runs on the listener's thread; Start, Join and the destructor on the
// test's thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace connect_test {

// A thin request as the listener read it.
struct Received {
  std::string text;
  std::string dirname;
  std::string filename;
  std::string portfilepath;  // launch requests only
  std::string commandText;   // the command document it names ("" when it cannot be read)
  std::string Attribute(const std::string& name) const;  // of the command document's root
};

class FakeListener {
 public:
  // Listens on 127.0.0.1 and writes dir/vutengine.port.
  explicit FakeListener(const std::string& dir);
  ~FakeListener();  // closes everything and joins the script
  FakeListener(const FakeListener&) = delete;
  FakeListener& operator=(const FakeListener&) = delete;

  int port() const { return port_; }

  // Runs script on the listener's thread once a client has connected.
  void Serve(std::function<void(FakeListener&)> script);
  void Join();

  // For the script: the next request (false when the client went or nothing came in time).
  bool Read(Received& request);
  // Writes dir/name with content (through a temporary name), then the thin response naming it.
  void Answer(const std::string& dir, const std::string& name, const std::string& content);
  void Answer(const Received& request, const std::string& content) {
    Answer(request.dirname, "Response.xml", content);
  }
  // Any bytes, framed (or raw with frame false).
  void Send(const std::string& message, bool frame = true);
  void CloseClient();

 private:
  int listener_ = -1;
  std::atomic<int> client_{-1};  // set by the script's thread; the destructor shuts it down
  int port_ = 0;
  std::thread thread_;
};

// A response document with the given root attributes (already escaped).
std::string Document(const std::string& attributes, const std::string& children = "");

}  // namespace connect_test
