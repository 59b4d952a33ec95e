/*
 * Moves entries out of the shared list under the mutex and joins their threads after releasing it,
 * so a slow join holds up no other caller.
 */
#include "AsyncWaits.h"

#include <iterator>

namespace tarvo::connect::detail {

AsyncWaits::~AsyncWaits() {
  JoinAll();
}

void AsyncWaits::TakeFinished(std::list<Worker>& finished) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    // splice unlinks the node from workers_, so the next position had to be taken before it.
    if (it->done->load()) finished.splice(finished.end(), workers_, it);
    it = next;
  }
}

void AsyncWaits::Start(std::function<void()> body) {
  std::list<Worker> finished;
  std::unique_lock<std::mutex> lock(mutex_);
  TakeFinished(finished);
  workers_.emplace_back();
  Worker& worker = workers_.back();
  try {
    worker.thread = std::thread([done = worker.done, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // what it holds goes before the thread counts as finished
      done->store(true);
    });
  } catch (...) {
    // No thread began, so nothing would ever set this entry's done flag.
    workers_.pop_back();
    throw;
  }
  lock.unlock();
  for (Worker& w : finished) w.thread.join();
}

void AsyncWaits::JoinAll() {
  std::list<Worker> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all.swap(workers_);
  }
  for (Worker& worker : all) {
    // A thread cannot join itself. It holds its own reference to done, so it can still set the
    // flag after this list is gone.
    if (worker.thread.get_id() == std::this_thread::get_id()) {
      worker.thread.detach();
    } else if (worker.thread.joinable()) {
      worker.thread.join();
    }
  }
}

}  // namespace tarvo::connect::detail
