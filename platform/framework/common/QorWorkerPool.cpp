// The worker pool behind QorThreads: idle workers wait on a stack (the most recently idle is woken
// first, so the others reach their idle time and end when work gets scarce). Portable code; the
// threads themselves come from qor_os.
#include "common/QorWorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "QorEnvironment.h"
#include "common/QorMemoryRelease.h"
#include "common/QorOs.h"

namespace qor_workers {
namespace {

constexpr std::chrono::milliseconds kMaxIdleTime{24LL * 3600 * 1000};

// Shared by its thread and by a Dispatch that wakes it, so that the wake-up may come after the
// pool's mutex is released (the woken worker then finds it free) and still reach a live object.
struct Worker {
  std::condition_variable wake;
  // Set by Dispatch under the pool's mutex, which the worker holds whenever it reads them.
  void (*job)(void*) = nullptr;
  void* arg = nullptr;
};
using WorkerRef = std::shared_ptr<Worker>;

std::chrono::milliseconds IdleTimeFromEnvironment() {
  const char* text = QorGetEnv("QOR_THREAD_IDLE_MS");
  if (text == nullptr || *text == '\0') return kDefaultIdleTime;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value < 0) return kDefaultIdleTime;
  return std::chrono::milliseconds(std::min<long long>(value, kMaxIdleTime.count()));
}

struct Pool {
  std::mutex mutex;
  // Guarded by mutex.
  std::vector<WorkerRef> idle;
  std::size_t live = 0;
  std::chrono::milliseconds idleTime = IdleTimeFromEnvironment();
};

// Never destroyed: detached workers may still use it while the process ends.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void* WorkerMain(void* start) {
  const WorkerRef worker = std::move(*static_cast<WorkerRef*>(start));
  delete static_cast<WorkerRef*>(start);
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    void (*job)(void*) = worker->job;
    void* arg = worker->arg;
    worker->job = nullptr;
    lock.unlock();
    job(arg);
    qor_memory::ReturnNotedMemory();  // what a large request freed, now that it is over
    lock.lock();
    if (pool.idle.size() >= kMaxIdleWorkers) break;
    pool.idle.push_back(worker);
    // An idle worker sleeps until Dispatch takes it off the stack and hands it a job (SetIdleTime
    // wakes it to look at the new time). It does not watch for the next job first: a watch costs a
    // core for as long as it lasts, and a connector's next request seldom comes within the few
    // tens of microseconds that a wake-up takes.
    const auto idleSince = std::chrono::steady_clock::now();
    while (worker->job == nullptr) {
      const auto deadline = idleSince + pool.idleTime;
      if (std::chrono::steady_clock::now() >= deadline) break;
      worker->wake.wait_until(lock, deadline);
    }
    if (worker->job == nullptr) {
      pool.idle.erase(std::find(pool.idle.begin(), pool.idle.end(), worker));
      break;
    }
  }
  --pool.live;
  return nullptr;
}

}  // namespace

bool Dispatch(void (*job)(void*), void* arg) {
  Pool& pool = ThePool();
  WorkerRef idle;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.idle.empty()) {
      idle = std::move(pool.idle.back());
      pool.idle.pop_back();
      idle->arg = arg;
      idle->job = job;
    } else {
      ++pool.live;
    }
  }
  if (idle) {
    idle->wake.notify_one();  // outside the mutex: the worker does not wake to wait for it
    return true;
  }
  auto* start = new WorkerRef(std::make_shared<Worker>());
  (*start)->job = job;
  (*start)->arg = arg;
  if (qor_os::StartDetachedThread(&WorkerMain, start)) return true;
  delete start;
  std::lock_guard<std::mutex> lock(ThePool().mutex);
  --pool.live;
  return false;
}

std::size_t LiveWorkers() {
  std::lock_guard<std::mutex> lock(ThePool().mutex);
  return ThePool().live;
}

std::size_t IdleWorkers() {
  std::lock_guard<std::mutex> lock(ThePool().mutex);
  return ThePool().idle.size();
}

void SetIdleTime(std::chrono::milliseconds idleTime) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.idleTime = std::min(std::max(idleTime, std::chrono::milliseconds(0)), kMaxIdleTime);
  for (const WorkerRef& worker : pool.idle) worker->wake.notify_one();
}

}  // namespace qor_workers
