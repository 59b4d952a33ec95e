// TarvoClient: a raw connection to a listener for the end-to-end tests and the benchmarks: it
// sends any text as a thin request and hands back replies as they come. Several requests may be
// in flight: replies that arrive before their caller asks are kept, matched by the "dirname" of
// the document they name. Connectors use tarvo::connect::Connection instead; this class is built
// on the same pieces (port file, owner check, framing).
// Owned by its creator.
// Thread-safety: one thread at a time (send several requests, then wait for their replies).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "FrameDecoder.h"
#include "TarvoThinMessages.h"

namespace tarvo::connect::detail {
class StreamSocket;
}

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
  int Port() const { return port_; }  // 0 before Open

  // Sends one thin request (any text).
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
  std::size_t PendingReplies() const { return pending_.size(); }

 private:
  std::string portFilePath_;
  int port_ = 0;
  std::unique_ptr<tarvo::connect::detail::StreamSocket> socket_;
  tarvo::connect::detail::FrameDecoder decoder_;
  std::deque<TarvoThinResponse> pending_;
};
