// RawClient: a blocking TCP client on 127.0.0.1 written with plain system calls (not the code
// under test), that sends whatever bytes a test wants and reads the agent's frames. Owned by one
// test; closed when destroyed.
// Thread-safety: one thread at a time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/wait.h"

namespace test_support {

class RawClient {
 public:
  RawClient() = default;
  explicit RawClient(int port) { Connect(port); }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects (TCP_NODELAY), closing any earlier connection first.
  bool Connect(int port, const char* address = "127.0.0.1");
  bool SendBytes(std::string_view bytes);
  bool SendFrame(std::string_view payload);
  // One frame within the time (of at most 16 MiB, so that a wrong length cannot exhaust memory).
  bool ReadFrame(std::string& payload, std::chrono::milliseconds timeout = kGenerousWait);
  // True when the other end closed (end of stream or reset) within the time, with no data first.
  bool WaitForClose(std::chrono::milliseconds timeout = kGenerousWait);
  // True when nothing at all arrives within the time.
  bool ReceivesNothing(std::chrono::milliseconds timeout);
  // Half-closes: the peer reads the end of the stream, and this client can still read its replies
  // (what a one-shot client such as `nc -N` does after its request).
  bool FinishSending();
  // Hangs up hard: a reset instead of an orderly close, so the peer's next write fails for certain.
  void HangUp();
  void Close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace test_support
