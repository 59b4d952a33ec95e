// TarvoClient: a connector's connection to a listener, found through its port file. Several
// requests may be in flight on one connection: the listener answers them in any order, and the
// client keeps replies that arrive before their caller asks, matched by the "dirname" of the
// document they name. Owned by its creator; used by tarvo-connect, the end-to-end tests and the
// benchmarks.
// Thread-safety: one thread at a time (send several requests, then wait for their replies).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "TarvoThinMessages.h"

class VelTarvoClientSocket;

class TarvoClient {
 public:
  explicit TarvoClient(std::string portFilePath);
  ~TarvoClient();
  TarvoClient(const TarvoClient&) = delete;
  TarvoClient& operator=(const TarvoClient&) = delete;

  // Reads the port file and connects (the listener must belong to this user).
  bool Open(std::chrono::milliseconds timeout, std::string& error);
  bool IsOpen() const;
  void Close();
  int Port() const;  // 0 before Open

  // Sends one thin request (any text; framing is the socket's).
  bool Send(const std::string& message, std::string& error);

  // Waits for the reply that names a document in dirname. Replies for other requests that arrive
  // meanwhile are kept for their own callers.
  bool WaitForReply(const std::string& dirname, std::chrono::milliseconds timeout,
                    TarvoThinResponse& reply, std::string& error);
  // Waits for the first reply that the predicate accepts (kept replies first, oldest first).
  bool WaitFor(const std::function<bool(const TarvoThinResponse&)>& accept,
               std::chrono::milliseconds timeout, TarvoThinResponse& reply, std::string& error);
  // The next reply of any kind: the oldest kept one, else the next to arrive.
  bool WaitForAny(std::chrono::milliseconds timeout, TarvoThinResponse& reply, std::string& error);

  // Replies received and not yet taken.
  std::size_t PendingReplies() const { return _pending.size(); }

 private:
  std::string _portFilePath;
  std::unique_ptr<VelTarvoClientSocket> _socket;
  std::deque<TarvoThinResponse> _pending;
};
