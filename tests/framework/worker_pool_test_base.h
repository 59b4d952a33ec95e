// What the worker pool's tests share: a body that records the per-body state it finds, and the
// fixture that gives idle workers a long idle time for the test.
// Thread-safety: a probe's fields are written by its body and read after it has begun or ended.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "QorCheck.h"
#include "QorThreads.h"
#include "common/QorWorkerPool.h"

namespace worker_pool_test {

// A body that records what it finds of the per-body state and then leaves some of its own behind.
class StateProbe : public QorThreads {
 public:
  StateProbe() : QorThreads("StateProbe") {}
  ~StateProbe() override { JoinFromDestructor(); }
  int Begin(void*) override {
    began = true;
    seenErrorCode = QorGetLastErrorCode();
    seenBodyNumber = GetCurrentBodyNumber();
    seenThreadId = GetCurrentThreadId();
    QorSetLastError(E_FAIL, "left by an earlier body");
    if (release != nullptr) {
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
  std::atomic<bool>* release = nullptr;
  std::atomic<bool> began{false};
  HRESULT seenErrorCode = E_FAIL;
  unsigned long long seenBodyNumber = 0;
  unsigned long seenThreadId = 0;
};

class WorkerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { qor_workers::SetIdleTime(std::chrono::hours(1)); }
  void TearDown() override { qor_workers::SetIdleTime(qor_workers::kDefaultIdleTime); }
};

}  // namespace worker_pool_test
