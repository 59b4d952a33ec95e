// DoServiceStandIn: a stand-in for the local DO service. It listens on 127.0.0.1, writes its port
// file like the real service (the port in decimal and a line feed), and hands over the one framed
// message of each client, in the order the clients connected. Owned by one test.
// Thread-safety: one thread at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/wait.h"

namespace test_support {

class DoServiceStandIn {
 public:
  // Listens on a free port and writes it to portFile.
  explicit DoServiceStandIn(std::string portFile);
  ~DoServiceStandIn();
  DoServiceStandIn(const DoServiceStandIn&) = delete;
  DoServiceStandIn& operator=(const DoServiceStandIn&) = delete;

  bool IsListening() const { return listener_ >= 0; }
  const std::string& portFile() const { return portFile_; }
  // The message of the next client; nothing when no client comes within the time or it sends no
  // whole message.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = kGenerousWait);

 private:
  std::string portFile_;
  int listener_ = -1;
};

}  // namespace test_support
