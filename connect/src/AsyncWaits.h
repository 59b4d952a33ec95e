// The threads that wait for the replies of Connection::SubmitAsync: one per request in flight,
// ended by its reply, its time-out or the end of the connection. Finished threads are joined when
// the next one starts; JoinAll (from Connection::Close) waits for the rest, so that no thread of
// the kit outlives the connection that started it (a plug-in may be unloaded after it).
// Owned by a Channel. Thread-safety: every member function may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvo::connect::detail {

class AsyncWaits {
 public:
  AsyncWaits() = default;
  ~AsyncWaits();
  AsyncWaits(const AsyncWaits&) = delete;
  AsyncWaits& operator=(const AsyncWaits&) = delete;

  // Runs body on a thread of its own. Throws std::system_error when no thread can be started.
  void Start(std::function<void()> body);
  // Waits until every thread started so far has ended. Called on one of those threads (a
  // callback that closes its connection), it leaves that one to end by itself.
  void JoinAll();

 private:
  struct Worker {
    std::thread thread;
    // Set by the thread as its last step; shared, so that a thread left to end by itself
    // touches nothing of this object.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  // Moves the workers whose threads have ended to finished, to be joined without the mutex.
  void TakeFinished(std::list<Worker>& finished);

  std::mutex mutex_;  // Protects workers_.
  std::list<Worker> workers_;
};

}  // namespace tarvo::connect::detail
