// The shared state of one connection: the socket, the requests in flight and the replies that
// have come for them. Threads that wait for replies take turns reading the socket: one reads at
// a time, hands each reply to the request it names and wakes the thread waiting for that one
// only; when it leaves (its own reply came, or its time ran out) it wakes one other waiting thread
// to read on. A partial message stays in the decoder for the next reader.
//
// A request's state, kept under the channel's mutex:
//   | state      | registered | delivered | taken |
//   | in flight  | yes        | no        | no    |  in byDir_ or launches_
//   | answered   | no         | yes       | no    |  reply holds the thin response
//   | done       | no         | yes       | yes   |  Wait has returned it
//   | abandoned  | no         | no        | no    |  its Ticket went first; a late reply is dropped
//
// Owned by its Connection (shared with calls in progress); a Pending refers to it weakly.
// Thread-safety: every member function may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Deadline.h"
#include "FrameDecoder.h"
#include "Logging.h"
#include "StreamSocket.h"
#include "ThinMessages.h"
#include "tarvo/connect/Agent.h"

namespace tarvo::connect {
class RequestDirectory;
}

namespace tarvo::connect::detail {

class Channel;

struct Pending {
  std::weak_ptr<Channel> channel;
  const void* link = nullptr;  // the Connection's link it was sent through (identity only)
  std::string key;             // DirectoryKey of the request directory; empty for a launch request
  bool launch = false;
  std::string dir;  // the request directory, as shown and as Ticket::Dir gives it
  std::shared_ptr<RequestDirectory> hold;  // the request directory made for it (may be null)
  std::string cname;                       // the command's name, for the log (may be empty)
  Clock::time_point sentAt;                // set before it is sent

  // Protected by the channel's mutex.
  bool registered = false;
  bool delivered = false;
  bool taken = false;
  bool waiting = false;  // a thread is in Wait for it
  ThinReply reply;
  std::condition_variable wake;  // the thread in Wait sleeps on it
};

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  Channel(std::unique_ptr<StreamSocket> socket, AgentAddress address);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const AgentAddress& Address() const { return address_; }
  bool IsOpen() const;

  // Registers pending, then sends thinRequest. False when nothing of it reached the agent
  // because the agent had closed the connection (seen before writing, or writing failed for
  // it): pending is not registered then, and it may go out on another connection. Throws
  // ConnectionLostError for every other loss (closed, a send that made no progress).
  bool Send(const std::shared_ptr<Pending>& pending, const std::string& thinRequest);
  // Until pending's reply has come, reading the connection in turn with other waiting threads.
  // Throws TimeoutError (pending stays in flight), ConnectionLostError, Error (taken already).
  ThinReply Wait(const std::shared_ptr<Pending>& pending, Clock::time_point deadline,
                 std::chrono::milliseconds timeout);
  // The Ticket is gone before its reply was taken: forget the request.
  void Abandon(Pending& pending);
  // Shuts the connection down; every wait ends with ConnectionLostError.
  void Close();

  void SetIntegration(const std::string& cse);
  std::string Integration() const;
  void SetRequestBase(const std::string& base);
  std::string RequestBase() const;

  // The connection's own logging hook (empty: none), and the hook in force for it.
  void SetLogHook(SharedLogHook hook);
  SharedLogHook OwnLogHook() const;
  SharedLogHook LogHookInForce() const { return HookInForce(OwnLogHook()); }

  // Whether the agent ended the connection (a reader found its end, or its hang-up was seen),
  // rather than Close or a fault of the stream.
  bool ClosedByAgent() const;

 private:
  enum class ReadEnd { kMessages, kTimedOut, kLost };
  // The reader's part, without the mutex: reads until at least one whole message has come.
  // byAgent tells a loss from the agent's end of the stream (kLost only).
  ReadEnd ReadMessages(Clock::time_point deadline, std::vector<ThinReply>& replies,
                       std::string& why, bool& byAgent);
  // The rest, under mutex_.
  void Dispatch(ThinReply reply);
  void Register(const std::shared_ptr<Pending>& pending);
  void Unregister(Pending& pending);
  std::shared_ptr<Pending> TakeOnlyPending();
  void MarkLost(const std::string& reason, bool byAgent);
  void WakeNextReader();

  const AgentAddress address_;
  const std::unique_ptr<StreamSocket> socket_;  // shut down by Close, closed by the destructor
  std::mutex sendMutex_;                        // Protects sending: one frame at a time
  FrameDecoder decoder_;                        // touched only by the thread that holds readerBusy_

  mutable std::mutex mutex_;  // Protects everything below.
  bool readerBusy_ = false;
  bool lost_ = false;
  bool lostByAgent_ = false;
  std::string lostReason_;
  std::unordered_map<std::string, std::deque<std::shared_ptr<Pending>>> byDir_;
  std::deque<std::shared_ptr<Pending>> launches_;  // launch replies come in the order asked
  std::size_t inFlight_ = 0;                       // registered requests
  std::unordered_map<std::string, std::size_t> abandoned_;  // keys whose late replies to drop
  std::size_t abandonedCount_ = 0;
  std::vector<Pending*> waiters_;  // requests a thread waits for, in the order they came
  std::size_t unmatched_ = 0;      // replies that named no request in flight
  std::string lastUnmatched_;
  std::string integration_ = "tarvo_connect";
  std::string requestBase_;
  SharedLogHook logHook_;
};

}  // namespace tarvo::connect::detail
