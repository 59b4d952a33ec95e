// DoServiceStandIn over the tests' plain loopback sockets.
#include "support/do_service_stand_in.h"

#include <fstream>

#include "support/loopback.h"

namespace test_support {

DoServiceStandIn::DoServiceStandIn(std::string portFile) : portFile_(std::move(portFile)) {
  int port = 0;
  listener_ = ListenOnLoopback(0, 8, &port);
  // Listening comes first, so whoever reads the port can connect at once. The temporary stream
  // closes at the end of this statement, so the file is closed before the constructor returns.
  if (listener_ >= 0) std::ofstream(portFile_, std::ios::binary) << port << "\n";
}

DoServiceStandIn::~DoServiceStandIn() {
  if (listener_ >= 0) CloseSocket(listener_);
}

std::optional<std::string> DoServiceStandIn::Receive(std::chrono::milliseconds timeout) {
  // One deadline covers both waiting for a client and reading its frame.
  const Deadline deadline = DeadlineIn(timeout);
  if (listener_ < 0 || !WaitReadable(listener_, deadline)) return std::nullopt;
  const int client = AcceptClient(listener_);
  if (client < 0) return std::nullopt;
  std::string message;
  const bool whole = ReadFrame(client, message, deadline);
  CloseSocket(client);
  if (!whole) return std::nullopt;
  return message;
}

}  // namespace test_support
