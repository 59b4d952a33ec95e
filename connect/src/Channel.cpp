#include "Channel.h"

#include <algorithm>

#include "PortFileText.h"
#include "tarvo/connect/Errors.h"

namespace tarvo::connect::detail {
namespace {

constexpr auto kSendTimeout = std::chrono::seconds(30);
// Late replies of abandoned requests are remembered up to this many; beyond it they are simply
// not matched (and so counted as unmatched).
constexpr std::size_t kMostAbandoned = 4096;

}  // namespace

Channel::Channel(std::unique_ptr<StreamSocket> socket, AgentAddress address)
    : address_(std::move(address)), socket_(std::move(socket)) {}

Channel::~Channel() = default;

bool Channel::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !lost_;
}

void Channel::SetIntegration(const std::string& cse) {
  std::lock_guard<std::mutex> lock(mutex_);
  integration_ = cse;
}

std::string Channel::Integration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return integration_;
}

void Channel::SetRequestBase(const std::string& base) {
  std::lock_guard<std::mutex> lock(mutex_);
  requestBase_ = base;
}

std::string Channel::RequestBase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestBase_;
}

void Channel::SetLogHook(SharedLogHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  logHook_ = std::move(hook);
}

SharedLogHook Channel::OwnLogHook() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logHook_;
}

bool Channel::ClosedByAgent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_ && lostByAgent_;
}

bool Channel::Send(const std::shared_ptr<Pending>& pending, const std::string& thinRequest) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lost_ && lostByAgent_) return false;
    if (lost_) throw ConnectionLostError(lostReason_);
    // Registered before it is sent: the reply may come before the send returns.
    Register(pending);
  }
  std::string why;
  bool sent = false;
  bool agentGone = false;
  {
    std::lock_guard<std::mutex> sending(sendMutex_);
    // An agent that has hung up reads nothing more: the request goes elsewhere whole.
    agentGone = socket_->PeerHasClosed();
    if (!agentGone) {
      sent = socket_->SendFrame(thinRequest, DeadlineIn(kSendTimeout), why);
      // A write that failed because the agent had gone left no whole message with it.
      if (!sent) agentGone = socket_->PeerHasClosed();
    }
  }
  if (sent) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending->registered) Unregister(*pending);
  if (agentGone) {
    MarkLost("the agent closed the connection", true);
    return false;
  }
  // Part of the frame may have gone out: nothing more can be said on this connection.
  MarkLost("cannot send to the agent: " + why, false);
  throw ConnectionLostError(lostReason_);
}

ThinReply Channel::Wait(const std::shared_ptr<Pending>& pending, Clock::time_point deadline,
                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (pending->taken) throw Error("the reply of this ticket has been taken already");
  if (pending->waiting) throw Error("another thread waits for this ticket already");
  if (!pending->registered && !pending->delivered) throw Error("this ticket was given up");
  pending->waiting = true;
  waiters_.push_back(pending.get());
  // Runs with the mutex held, however Wait ends.
  struct Leave {
    Channel& channel;
    Pending& pending;
    ~Leave() {
      pending.waiting = false;
      auto& waiters = channel.waiters_;
      waiters.erase(std::remove(waiters.begin(), waiters.end(), &pending), waiters.end());
      if (!channel.readerBusy_) channel.WakeNextReader();
    }
  } leave{*this, *pending};

  for (;;) {
    if (pending->delivered) {
      pending->taken = true;
      return std::move(pending->reply);
    }
    if (lost_) throw ConnectionLostError(lostReason_);
    if (Clock::now() >= deadline) {
      std::string text = "no reply in time: waited " + std::to_string(timeout.count()) +
                         " ms for the reply to " +
                         (pending->launch ? "a launch request" : pending->dir);
      if (unmatched_ > 0) {
        text += " (" + std::to_string(unmatched_) +
                " replies named no request in flight, the last: " + lastUnmatched_ +
                "; the agent's own failure replies name its temporary directory and cannot be "
                "matched while several requests are in flight)";
      }
      throw TimeoutError(text);
    }
    if (readerBusy_) {
      pending->wake.wait_until(lock, deadline);
      continue;
    }
    readerBusy_ = true;
    lock.unlock();
    std::vector<ThinReply> replies;
    std::string why;
    bool byAgent = false;
    ReadEnd end = ReadMessages(deadline, replies, why, byAgent);
    lock.lock();
    readerBusy_ = false;
    for (ThinReply& reply : replies) Dispatch(std::move(reply));
    if (end == ReadEnd::kLost) MarkLost(why, byAgent);
  }
}

Channel::ReadEnd Channel::ReadMessages(Clock::time_point deadline, std::vector<ThinReply>& replies,
                                       std::string& why, bool& byAgent) {
  try {
    for (;;) {
      std::string message;
      FrameDecoder::Next next;
      while ((next = decoder_.Take(message)) == FrameDecoder::Next::kMessage) {
        replies.push_back(ParseThinReply(message));
      }
      if (next == FrameDecoder::Next::kTooLong) {
        why = "the agent sent a message longer than 1 MiB; the connection cannot be followed";
        return ReadEnd::kLost;
      }
      if (!replies.empty()) return ReadEnd::kMessages;
      std::string error;
      switch (socket_->ReceiveSome(decoder_, deadline, error)) {
        case StreamSocket::Receive::kData:
          break;
        case StreamSocket::Receive::kTimedOut:
          return ReadEnd::kTimedOut;
        case StreamSocket::Receive::kClosed:
          byAgent = true;
          why = decoder_.HasPartial() ? "the agent closed the connection in the middle of a reply"
                                      : "the agent closed the connection";
          return ReadEnd::kLost;
        case StreamSocket::Receive::kError:
          why = "the connection to the agent failed: " + error;
          return ReadEnd::kLost;
      }
    }
  } catch (const std::exception& e) {
    // Whatever happens here must not leave the reader's turn taken.
    why = std::string("the connection could not be read: ") + e.what();
    return ReadEnd::kLost;
  }
}

// Needs mutex_ held. Requests with the same key queue up and are answered oldest first, as
// launches are.
void Channel::Register(const std::shared_ptr<Pending>& pending) {
  if (pending->launch) {
    launches_.push_back(pending);
  } else {
    byDir_[pending->key].push_back(pending);
  }
  pending->registered = true;
  ++inFlight_;
}

// Needs mutex_ held and a registered request, since inFlight_ is lowered unconditionally. The
// queue's shared_ptr goes away here, so the caller must keep the Pending alive.
void Channel::Unregister(Pending& pending) {
  auto remove = [&pending](std::deque<std::shared_ptr<Pending>>& queue) {
    queue.erase(
        std::remove_if(queue.begin(), queue.end(),
                       [&](const std::shared_ptr<Pending>& p) { return p.get() == &pending; }),
        queue.end());
  };
  if (pending.launch) {
    remove(launches_);
  } else {
    auto it = byDir_.find(pending.key);
    if (it != byDir_.end()) {
      remove(it->second);
      // Empty queues are dropped so that the first entry of byDir_ holds a real request, which
      // TakeOnlyPending relies on.
      if (it->second.empty()) byDir_.erase(it);
    }
  }
  pending.registered = false;
  --inFlight_;
}

std::shared_ptr<Pending> Channel::TakeOnlyPending() {
  std::shared_ptr<Pending> only;
  if (!launches_.empty()) {
    only = launches_.front();
  } else if (!byDir_.empty() && !byDir_.begin()->second.empty()) {
    only = byDir_.begin()->second.front();
  }
  if (only) Unregister(*only);
  return only;
}

void Channel::Dispatch(ThinReply reply) {
  std::shared_ptr<Pending> target;
  if (reply.launch) {
    if (!launches_.empty()) {
      target = launches_.front();
      Unregister(*target);
    }
  } else {
    if (reply.wellFormed && !reply.dirname.empty()) {
      const std::string key = DirectoryKey(reply.dirname);
      auto it = byDir_.find(key);
      if (it != byDir_.end() && !it->second.empty()) {
        target = it->second.front();
        Unregister(*target);
      } else if (auto gone = abandoned_.find(key); gone != abandoned_.end()) {
        // Counts late replies per directory: with two requests abandoned under one key, the first
        // late reply lowers the count to 1 and the second removes the entry.
        if (--gone->second == 0) abandoned_.erase(gone);
        --abandonedCount_;
        return;
      }
    }
    // A reply that names no request of ours (the agent's own failure reply names its temporary
    // directory; an empty reply names nothing) can only be the answer to the one in flight.
    if (!target && inFlight_ == 1) target = TakeOnlyPending();
  }
  if (!target) {
    ++unmatched_;
    lastUnmatched_ = reply.text.empty() ? "(an empty reply)" : "\"" + Printable(reply.text) + "\"";
    return;
  }
  target->reply = std::move(reply);
  target->delivered = true;
  target->wake.notify_one();
}

void Channel::Abandon(Pending& pending) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Not registered means already answered or never sent, so no late reply is to be expected.
  if (!pending.registered) return;
  Unregister(pending);
  if (!pending.launch && abandonedCount_ < kMostAbandoned) {
    ++abandoned_[pending.key];
    ++abandonedCount_;
  }
}

void Channel::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  MarkLost("the connection was closed", false);
}

void Channel::MarkLost(const std::string& reason, bool byAgent) {
  if (lost_) return;
  lost_ = true;
  lostByAgent_ = byAgent;
  lostReason_ = reason;
  socket_->Shutdown();  // a reader in poll wakes at once
  for (Pending* waiter : waiters_) waiter->wake.notify_one();
}

// Waking one is enough: it either becomes the reader or leaves Wait, and leaving calls this again.
// Waiters with a delivered reply are skipped, as Dispatch has notified them already.
void Channel::WakeNextReader() {
  for (Pending* waiter : waiters_) {
    if (!waiter->delivered) {
      waiter->wake.notify_one();
      return;
    }
  }
}

}  // namespace tarvo::connect::detail
