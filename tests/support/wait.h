// Bounded waits for the tests: a condition polled until it holds, and a gate that other threads
// wait at until the test opens it. Every wait has a bound that only a hang can reach, so a fault
// fails the test instead of stopping the suite.
// Thread-safety: WaitUntil runs on the caller's thread; a Gate may be opened and waited at from
// any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace test_support {

// Long enough for a loaded machine and a sanitizer build; reached only when something hangs.
inline constexpr std::chrono::seconds kGenerousWait{30};

// Polls condition every millisecond until it holds; false when timeout passes first.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kGenerousWait);

// A one-shot gate: Wait returns true once Open has been called, false when timeout passes first.
class Gate {
 public:
  void Open();
  bool Wait(std::chrono::milliseconds timeout = kGenerousWait);

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;  // Protected by mutex_.
};

}  // namespace test_support
