// The worker pool behind QorThreads: idle workers wait on a stack (the most recently idle is woken
// first, so the others reach their idle time and end when work gets scarce). Portable code; the
// threads themselves come from qor_os.
//
// A caller that hands on one body at a time and then waits (a listener serving one request at a
// time: two Dispatch calls in a row found no other body running) has the sleeping worker start on
// the caller's own processor, held there only until it runs. Its wake-up then needs no other
// processor (tens of microseconds on a virtual machine, more than the body's own work in the
// system) and it finds the caller's data in the cache: about a sixth less CPU time and latency per
// request, one at a time. Once several bodies run, workers start wherever the system puts them.
#include "common/QorWorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QorEnvironment.h"
#include "QorFork.h"
#include "common/QorMemoryRelease.h"
#include "common/QorOs.h"

namespace qor_workers {
namespace {

constexpr std::chrono::milliseconds kMaxIdleTime{24LL * 3600 * 1000};

// Shared by its thread and by a Dispatch that wakes it, so that the wake-up may come after the
// pool's mutex is released and still reach a live object.
//
// Its hand-over word (state):
//   kAwake    -> kSleeping  the worker, idle, goes to sleep on the word
//   kAwake    -> kHanded    Dispatch hands it a job while it has not yet gone to sleep
//   kSleeping -> kHanded    Dispatch hands it a job and wakes it (the only wake-up call)
//   kHanded   -> kAwake     the worker, its job done, is idle again (under the pool's mutex)
// A worker that was woken without a job (SetIdleTime) stays kSleeping and looks at its deadline.
struct Worker {
  static constexpr std::uint32_t kAwake = 0;
  static constexpr std::uint32_t kSleeping = 1;
  static constexpr std::uint32_t kHanded = 2;
  std::atomic<std::uint32_t> state{kHanded};
  // Written by Dispatch before state becomes kHanded (release), read by the worker after it saw
  // kHanded (acquire).
  void (*job)(void*) = nullptr;
  void* arg = nullptr;
  bool idle = false;      // on the pool's stack; guarded by the pool's mutex
  unsigned long tid = 0;  // the system's id of its thread, set each time it goes idle
  // Set by Dispatch before state becomes kHanded, read by the worker after it saw kHanded: the
  // worker was held on the dispatcher's processor and lets go of it first.
  bool held = false;
  qor_os::ProcessorSet allowed{};  // what it may run on once it lets go
};
using WorkerRef = std::shared_ptr<Worker>;

thread_local bool tOnWorker = false;  // the calling thread is one of the pool's workers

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
  bool lastDispatchFoundNoneRunning = false;
  // Read by idle workers without the mutex.
  std::atomic<long long> idleTimeMs{IdleTimeFromEnvironment().count()};
};

Pool& ThePool();

// A forked child has only the forking thread: the parent's workers are not there, and the pool
// starts over without them. Its mutex is held across the fork, so that the child's copy is whole.
void LockBeforeFork() {
  ThePool().mutex.lock();
}
void UnlockInParent() {
  ThePool().mutex.unlock();
}
void StartOverInChild() {
  Pool& pool = ThePool();
  pool.idle.clear();
  pool.live = tOnWorker ? 1 : 0;  // the forking thread, when it is a worker
  pool.lastDispatchFoundNoneRunning = false;
  pool.mutex.unlock();
}

// Never destroyed: detached workers may still use it while the process ends.
Pool& ThePool() {
  static Pool* pool = [] {
    Pool* made = new Pool;
    QorAtFork(&LockBeforeFork, &UnlockInParent, &StartOverInChild);
    return made;
  }();
  return *pool;
}

// Whether a job came within the idle time. An idle worker sleeps until Dispatch hands it one
// (SetIdleTime wakes it to look at the new time). It does not watch for the next job first: a
// watch costs a core for as long as it lasts, and a connector's next request seldom comes within
// the few tens of microseconds that a wake-up takes.
bool WaitForJob(Pool& pool, Worker& worker) {
  const auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    std::uint32_t state = worker.state.load(std::memory_order_acquire);
    if (state == Worker::kHanded) return true;
    const auto deadline =
        idleSince + std::chrono::milliseconds(pool.idleTimeMs.load(std::memory_order_relaxed));
    if (std::chrono::steady_clock::now() >= deadline) {
      {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (worker.idle) {
          pool.idle.erase(
              std::find_if(pool.idle.begin(), pool.idle.end(),
                           [&worker](const WorkerRef& w) { return w.get() == &worker; }));
          worker.idle = false;
          return false;
        }
      }
      // Taken off the stack by a Dispatch that is about to hand the job over (outside the
      // mutex, which other Dispatch calls need meanwhile).
      while (worker.state.load(std::memory_order_acquire) != Worker::kHanded) {
        std::this_thread::yield();
      }
      return true;
    }
    if (state == Worker::kAwake && !worker.state.compare_exchange_strong(
                                       state, Worker::kSleeping, std::memory_order_acq_rel)) {
      continue;  // handed over meanwhile
    }
    qor_os::WaitOnWord(worker.state, Worker::kSleeping, deadline);
  }
}

void* WorkerMain(void* start) {
  const WorkerRef worker = std::move(*static_cast<WorkerRef*>(start));
  delete static_cast<WorkerRef*>(start);
  Pool& pool = ThePool();
  tOnWorker = true;
  for (;;) {
    if (worker->held) {
      worker->held = false;
      qor_os::RestoreProcessors(worker->allowed);
    }
    void (*job)(void*) = worker->job;
    void* arg = worker->arg;
    worker->job = nullptr;
    job(arg);
    qor_memory::ReturnNotedMemory();  // what a large request freed, now that it is over
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      if (pool.idle.size() >= kMaxIdleWorkers) {
        --pool.live;
        return nullptr;
      }
      worker->state.store(Worker::kAwake, std::memory_order_relaxed);
      // Asked again each time (remembered per thread): a forked child's forking worker has an
      // id of its own, not its parent's.
      worker->tid = qor_os::CurrentThreadId();
      worker->idle = true;
      pool.idle.push_back(worker);
    }
    if (!WaitForJob(pool, *worker)) break;
  }
  std::lock_guard<std::mutex> lock(pool.mutex);
  --pool.live;
  return nullptr;
}

}  // namespace

bool Dispatch(void (*job)(void*), void* arg) {
  Pool& pool = ThePool();
  WorkerRef idle;
  bool oneAtATime = false;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    const bool noneRunning = pool.live - pool.idle.size() <= (tOnWorker ? 1u : 0u);
    oneAtATime = noneRunning && pool.lastDispatchFoundNoneRunning;
    pool.lastDispatchFoundNoneRunning = noneRunning;
    if (!pool.idle.empty()) {
      idle = std::move(pool.idle.back());
      pool.idle.pop_back();
      idle->idle = false;
    } else {
      ++pool.live;
    }
  }
  if (idle) {
    idle->job = job;
    idle->arg = arg;
    idle->held = oneAtATime && idle->tid != 0 &&
                 idle->state.load(std::memory_order_relaxed) == Worker::kSleeping &&
                 qor_os::HoldThreadOnThisProcessor(idle->tid, idle->allowed);
    // Outside the mutex: the worker does not wake to wait for it. Only a sleeping worker needs the
    // wake-up call.
    if (idle->state.exchange(Worker::kHanded, std::memory_order_acq_rel) == Worker::kSleeping) {
      qor_os::WakeWordWaiter(idle->state);
    }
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
  pool.idleTimeMs.store(
      std::min(std::max(idleTime, std::chrono::milliseconds(0)), kMaxIdleTime).count(),
      std::memory_order_relaxed);
  for (const WorkerRef& worker : pool.idle) qor_os::WakeWordWaiter(worker->state);
}

}  // namespace qor_workers
