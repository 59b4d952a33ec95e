// VelTarvoServerClient: one accepted client of a server connection. Shared (std::shared_ptr) by
// the connection and by every handle bound to this client; the descriptor is closed only when the
// last of them lets go, so its number cannot be reused while anyone may still write to it. Ending
// the client (shutdown) is how it is taken out of service.
//
// What the client may hold (VelTarvoClientLimits): a reply write that makes no progress for the
// stall time ends the client, so the other writers fail at once; each handle bound to the client
// counts as one of its running requests (RequestStarts/RequestEnds), and while the most run,
// Receive hands out nothing more and reads nothing more from the socket (beyond the reader's small
// buffer), which holds the client back through the socket's buffers without losing a request; a
// client with no request running that has sent nothing for the idle time is ended when another
// connector waits in the queue of the listening socket.
//
// A client whose stream has ended (it half-closed, as one-shot clients do, or closed) is read no
// more, but it is not ended while requests of it run: their replies still go out, each within the
// stall time, and the client ends when the last of them is over (FinishAfterItsRequests).
//
// Thread-safety: one thread may Receive while others Send (serialised here); any thread Ends and
// counts requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "QorResult.h"
#include "posix/VelTarvoFrameReader.h"
#include "posix/VelTarvoSocketIo.h"
#include "posix/VelTarvoSysCalls.h"
#include "src/VelTarvoClientLimits.h"

class VelTarvoServerClient {
 public:
  explicit VelTarvoServerClient(QorFd fd,
                                const VelTarvoClientLimits& limits = VelTarvoClientLimits());
  VelTarvoServerClient(const VelTarvoServerClient&) = delete;
  VelTarvoServerClient& operator=(const VelTarvoServerClient&) = delete;

  // Sends one framed message whole. E_INVALIDARG (nothing sent) when it is too long; E_FAIL when
  // the client has ended or the send fails or stalls (which ends it: a half-sent frame leaves the
  // stream unusable).
  HRESULT Send(std::string_view message);
  // Waits for one framed message while fewer than the most requests of this client run. A
  // readable wakeFd ends the wait (kWoken). listenFd (-1: none) is the listening socket: an idle
  // client is ended when it has a connector waiting (kTimedOut).
  VelTarvoIoResult Receive(std::string& message, int wakeFd, int listenFd = -1);
  // Shuts the socket down: waiting calls return, later sends fail. Idempotent.
  void End();
  // The client's stream has ended: nothing more is read, and the client ends once no request of
  // it runs (at once when none does), so the replies it is owed are sent first.
  void FinishAfterItsRequests();
  bool HasEnded() const { return ended_.load(std::memory_order_acquire); }

  // A request of this client begins or is over (its reply handle is made or released).
  void RequestStarts();
  void RequestEnds();
  int RunningRequests() const { return running_.load(std::memory_order_acquire); }

 private:
  // Milliseconds until this client counts as idle (0 once it does).
  int IdleMsLeft() const;
  void NoteActivity();

  QorFd fd_;                    // set at construction, closed with the object
  VelTarvoFrameReader reader_;  // used by the receiving thread only
  const VelTarvoClientLimits limits_;
  QorFd releasedFd_;      // eventfd, written when a request ends while Receive waits at the bound
  std::mutex sendMutex_;  // one frame at a time on the wire
  std::atomic<bool> ended_{false};
  std::atomic<int> running_{0};
  std::atomic<bool> receiverWatches_{false};  // Receive runs (and may wait at the bound)
  // Set once the stream has ended. Sequentially consistent with running_: whichever of the last
  // request's end and the stream's end comes second sees the other and ends the client.
  std::atomic<bool> finishing_{false};
  std::atomic<std::int64_t> lastActivityMs_;  // steady clock: last message in or request over
};
