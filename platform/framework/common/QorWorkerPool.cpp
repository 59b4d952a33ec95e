// The worker pool behind QorThreads: idle workers wait on a stack (the most recently idle is woken
// first, so the others reach their idle time and end when work gets scarce). Portable code; the
// threads themselves come from qor_os.
#include "common/QorWorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "QorEnvironment.h"
#include "common/QorOs.h"

namespace qor_workers {
namespace {

constexpr std::chrono::milliseconds kMaxIdleTime{24LL * 3600 * 1000};

// How long a worker that has just become idle watches for a new job before it sleeps: a request
// that follows soon (the next one of a connector) then starts without the wake-up of a sleeping
// thread, which costs tens of microseconds on a virtual machine.
constexpr std::chrono::microseconds kWatchTime{500};

struct Worker {
  std::condition_variable wake;
  // Set by Dispatch under the pool's mutex; read by the worker under it, or while it watches.
  std::atomic<void (*)(void*)> job{nullptr};
  void* arg = nullptr;  // written before job, under the pool's mutex
};

// Watches for a job for kWatchTime without the pool's mutex; true when one came. Between looks it
// yields the processor, so that a thread with work (on a machine with few cores, the connector's
// own) is not kept waiting by the watch.
bool WatchForJob(const Worker& worker) {
  const auto until = std::chrono::steady_clock::now() + kWatchTime;
  do {
    if (worker.job.load(std::memory_order_acquire) != nullptr) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return worker.job.load(std::memory_order_acquire) != nullptr;
}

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
  std::vector<Worker*> idle;
  std::size_t live = 0;
  std::chrono::milliseconds idleTime = IdleTimeFromEnvironment();
};

// Never destroyed: detached workers may still use it while the process ends.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void* WorkerMain(void* self) {
  auto* worker = static_cast<Worker*>(self);
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    void (*job)(void*) = worker->job.load(std::memory_order_relaxed);
    void* arg = worker->arg;
    worker->job.store(nullptr, std::memory_order_relaxed);
    lock.unlock();
    job(arg);
    lock.lock();
    if (pool.idle.size() >= kMaxIdleWorkers) break;
    pool.idle.push_back(worker);
    // Dispatch takes the worker off the stack when it hands it a job; SetIdleTime wakes it to look
    // at the new time.
    const auto idleSince = std::chrono::steady_clock::now();
    lock.unlock();
    const bool came = WatchForJob(*worker);
    lock.lock();
    if (came) continue;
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
  lock.unlock();
  delete worker;
  return nullptr;
}

}  // namespace

bool Dispatch(void (*job)(void*), void* arg) {
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.idle.empty()) {
      Worker* worker = pool.idle.back();
      pool.idle.pop_back();
      worker->arg = arg;
      worker->job.store(job, std::memory_order_release);
      worker->wake.notify_one();
      return true;
    }
    ++pool.live;
  }
  auto* worker = new Worker;
  worker->job = job;
  worker->arg = arg;
  if (qor_os::StartDetachedThread(&WorkerMain, worker)) return true;
  delete worker;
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
  for (Worker* worker : pool.idle) worker->wake.notify_one();
}

}  // namespace qor_workers
