// FakeDOService: a stand-in for the local DO service in the request-processor tests. It listens
// on 127.0.0.1, writes its port file like the real service, and hands over the framed messages
// that arrive (a 4-byte big-endian length, then the text). Owned by one test.
// Thread-safety: one thread at a time.
#pragma once

#include <optional>
#include <string>

namespace processor_test {

class FakeDOService {
 public:
  // Listens on a free port and writes it (decimal and a line feed) to portFile.
  explicit FakeDOService(const std::string& portFile);
  ~FakeDOService();
  FakeDOService(const FakeDOService&) = delete;
  FakeDOService& operator=(const FakeDOService&) = delete;

  bool IsListening() const { return listener_ >= 0; }
  // The message of the next client, in the order the clients connected; nothing when no client
  // comes within timeoutMs or it sends no whole message.
  std::optional<std::string> Receive(int timeoutMs = 30000);

 private:
  int listener_ = -1;
};

}  // namespace processor_test
