// What a Connection handle holds: the channel in use, which a reconnect replaces when the agent
// has closed it, and the threads that wait for SubmitAsync's replies (on any channel it has had).
//
// Reconnecting: a new request goes out on a new connection, made once, only while nothing of it
// has reached the agent, i.e. when the channel it would go on is known to be closed by the agent
// (a reader found the end, or the agent's hang-up is seen before the request is written), or
// writing it failed because the agent had gone. A request whose thin request was written whole
// is never sent again: the agent may have run it.
// Owned by its Connection (shared with calls in progress). Thread-safety: every member function
// may be called from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "AsyncWaits.h"
#include "Channel.h"

namespace tarvo::connect::detail {

class Link {
 public:
  explicit Link(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The channel in use.
  std::shared_ptr<Channel> Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_;
  }
  // Puts fresh in the place of lost, unless another thread has replaced lost already or the
  // link was closed meanwhile; returns the channel in use then.
  std::shared_ptr<Channel> Replace(const std::shared_ptr<Channel>& lost,
                                   std::shared_ptr<Channel> fresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      fresh->Close();
    } else if (channel_ == lost) {
      channel_ = std::move(fresh);
    }
    return channel_;
  }
  // One thread at a time makes a new connection.
  std::mutex& ReconnectMutex() { return reconnectMutex_; }
  // Closes the channel in use (no reconnect after it) and waits for SubmitAsync's threads.
  void Close() {
    std::shared_ptr<Channel> channel;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      channel = channel_;
    }
    channel->Close();
    async_.JoinAll();
  }
  AsyncWaits& Async() { return async_; }

 private:
  mutable std::mutex mutex_;  // Protects channel_ and closed_.
  std::shared_ptr<Channel> channel_;
  bool closed_ = false;
  std::mutex reconnectMutex_;  // Held while a new connection is made.
  AsyncWaits async_;           // last: its threads are joined before the rest goes
};

}  // namespace tarvo::connect::detail
