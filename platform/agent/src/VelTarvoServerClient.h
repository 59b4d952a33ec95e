// VelTarvoServerClient: one accepted client of a server connection. Shared (std::shared_ptr) by
// the connection's readiness loop and by every handle bound to this client; the descriptor is
// closed only when the last of them lets go, so its number cannot be reused while anyone may still
// write to it. Ending the client (shutdown) is how it is taken out of service.
//
// Replies: a request processor's reply (Send) waits for the socket, and a reply write that makes
// no progress for the stall time ends the client, so its other writers fail at once. The
// listener's own replies (SendWithoutWaiting) never wait: what the socket cannot take at once waits
// here, in order, and goes out when the socket has room again (the loop watches for that and calls
// FlushWithoutWaiting) or before the next Send; while output waits, the loop reads nothing more
// from the client, and output that makes no progress for the stall time ends it too.
//
// Reading: the loop takes the client's messages as they arrive (TakeMessage, never waiting). Each
// handle bound to the client counts as one of its running requests (RequestStarts/RequestEnds);
// while the most run, the loop reads nothing more from it, which holds the client back through the
// socket's buffers without losing a request. The requests of all clients count together in the
// VelTarvoClientShare too; an end that frees a place under either bound asks the loop to look
// again.
//
// A client whose stream has ended (it half-closed, as one-shot clients do, or closed) is read no
// more, but it is not ended while requests of it run: their replies still go out, each within the
// stall time, and the client ends when the last of them is over (FinishAfterItsRequests).
//
// Thread-safety: one thread (the loop's) takes messages and flushes; any thread sends (serialised
// here), ends the client and counts requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "QorMutex.h"
#include "QorResult.h"
#include "src/VelTarvoClientLimits.h"
#include "src/VelTarvoClientShare.h"
#include "src/VelTarvoFrameReader.h"
#include "src/VelTarvoSocketCalls.h"
#include "src/VelTarvoSocketIo.h"

class VelTarvoServerClient {
 public:
  explicit VelTarvoServerClient(VelTarvoSocket fd,
                                const VelTarvoClientLimits& limits = VelTarvoClientLimits(),
                                std::shared_ptr<VelTarvoClientShare> share = nullptr);
  VelTarvoServerClient(const VelTarvoServerClient&) = delete;
  VelTarvoServerClient& operator=(const VelTarvoServerClient&) = delete;

  int Fd() const { return fd_.Get(); }

  // --- Replies ---
  // Sends one framed message whole, after the output that waits, waiting for the socket.
  // E_INVALIDARG (nothing sent) when it is too long; E_FAIL when the client has ended or the send
  // fails or stalls (which ends it: a half-sent frame leaves the stream unusable).
  HRESULT Send(std::string_view message);
  // Sends one framed message without waiting for the socket: what cannot go out at once waits and
  // goes out in order (S_OK then). E_INVALIDARG when it is too long; E_FAIL when the client has
  // ended or the socket fails.
  HRESULT SendWithoutWaiting(std::string_view message);
  // Sends the output that waits, as far as the socket takes it now (unless a Send is under way,
  // which sends it itself). Ends the client when the socket fails.
  void FlushWithoutWaiting();
  bool HasOutputWaiting() const { return outputWaits_.load(std::memory_order_acquire); }
  // Ends the client when output has waited without progress for the stall time while nobody is
  // sending; true when it did.
  bool EndIfOutputStalled();

  // --- Reading (the loop's thread) ---
  // Takes one message that has arrived: VelTarvoFrameReader::Take on the socket; kClosed once the
  // client has ended. Notes the client's activity on kOk.
  VelTarvoIoResult TakeMessage(std::string& message);
  bool HasMessage() const { return reader_.HasMessage(); }
  bool HasBegun() const { return reader_.HasBegun(); }
  // Whether the loop may read from it now: fewer than the most of its requests run, and no output
  // waits.
  bool MayRead() const;
  // Milliseconds since the client last sent a message or a request of it ended.
  std::int64_t IdleForMs() const;
  // Milliseconds until output that waits without progress ends the client (-1: none waits).
  std::int64_t OutputStallMsLeft() const;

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
  // Holding sendMutex_: sends the output that waits, waiting for the socket or only as far as it
  // takes it now. False when the socket failed or stalled.
  bool SendWaitingOutput(bool wait);
  // Adds a whole frame to the output that waits.
  void AddToWaitingOutput(const std::string& frame);
  void NoteActivity();

  VelTarvoSocket fd_;           // set at construction, closed with the object
  VelTarvoFrameReader reader_;  // used by the loop's thread only
  const VelTarvoClientLimits limits_;
  const std::shared_ptr<VelTarvoClientShare> share_;  // may be null (a client on its own)
  std::mutex sendMutex_;  // held while bytes go to the socket: one frame at a time on the wire
  QorMutex outputMutex_;
  // Whole frames (the first maybe begun) not yet sent, in order.
  std::string waitingOutput_ QOR_GUARDED_BY(outputMutex_);
  // Set while output waits or is being sent from it; cleared once none is left.
  std::atomic<bool> outputWaits_{false};
  std::atomic<std::int64_t> outputProgressMs_{0};  // steady clock: output began to wait or moved
  std::atomic<bool> ended_{false};
  std::atomic<int> running_{0};
  // Set once the stream has ended. Sequentially consistent with running_: whichever of the last
  // request's end and the stream's end comes second sees the other and ends the client.
  std::atomic<bool> finishing_{false};
  std::atomic<std::int64_t> lastActivityMs_;  // steady clock: last message in or request over
};
