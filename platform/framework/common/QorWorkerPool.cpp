// The worker pool behind QorThreads: a stack of idle workers under one mutex (the most recently
// idle is woken first, so the others reach their idle time and end when work gets scarce), and
// these named parts:
//   - the hand-over (common/QorHandOver.h): how a body reaches a worker that sleeps for it;
//   - the holding policy (common/QorHoldingPolicy.h): whether a woken worker starts on the
//     dispatcher's processor, and why;
//   - the fork restart: a forked child starts with none of its parent's workers;
//   - the memory release (common/QorMemoryRelease.h): after a body that freed a large document.
// Portable code; the threads themselves come from qor_os.
#include "common/QorWorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "QorEnvironment.h"
#include "QorFork.h"
#include "QorMutex.h"
#include "common/QorHandOver.h"
#include "common/QorHoldingPolicy.h"
#include "common/QorMemoryRelease.h"
#include "common/QorOs.h"

namespace qor_workers {
namespace {

constexpr std::chrono::milliseconds kMaxIdleTime{24LL * 3600 * 1000};

// Shared by its thread and by a Dispatch that hands it a body, so that the hand-over may come
// after the pool's mutex is released and still reach a live object.
struct Worker {
  HandOver handOver;
  // No lock: ordered by the hand-over. Written by the Dispatch that took the worker off the stack,
  // before it hands over; read by the worker once it has been handed over.
  void (*job)(void*) = nullptr;
  void* arg = nullptr;
  // Likewise: the worker was held on the dispatcher's processor and lets go of it first.
  bool held = false;
  qor_os::ProcessorSet allowed{};  // what it may run on once it lets go
};
using WorkerRef = std::shared_ptr<Worker>;

// An entry of the pool's stack of idle workers.
struct IdleWorker {
  WorkerRef worker;
  unsigned long tid;  // the system's id of its thread, asked each time it goes idle
};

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
  QorMutex mutex;
  std::vector<IdleWorker> idle QOR_GUARDED_BY(mutex);  // the stack, the most recently idle last
  std::size_t live QOR_GUARDED_BY(mutex) = 0;
  HoldingPolicy holding QOR_GUARDED_BY(mutex);
  // Read by idle workers without the mutex.
  std::atomic<long long> idleTimeMs{IdleTimeFromEnvironment().count()};

  // Bodies that run besides the calling thread's own.
  std::size_t OthersRunning() const QOR_REQUIRES(mutex) {
    const std::size_t running = live - idle.size();
    const std::size_t mine = tOnWorker ? 1 : 0;
    return running > mine ? running - mine : 0;
  }
  // Takes worker off the stack; false when a Dispatch took it first.
  bool TakeOffStack(const Worker& worker) QOR_REQUIRES(mutex) {
    const auto entry = std::find_if(idle.begin(), idle.end(), [&worker](const IdleWorker& w) {
      return w.worker.get() == &worker;
    });
    if (entry == idle.end()) return false;
    idle.erase(entry);
    return true;
  }
};

Pool& ThePool();

// The fork restart. A forked child has only the forking thread: the parent's workers are not
// there, and the pool starts over without them. Its mutex is held across the fork, so that the
// child's copy is whole. The three handlers are outside the thread-safety analysis: the mutex is
// taken in one of them and let go of in another, which the analysis cannot follow.
void LockAcrossFork() QOR_NO_THREAD_SAFETY_ANALYSIS {
  ThePool().mutex.Lock();
}
void UnlockInParent() QOR_NO_THREAD_SAFETY_ANALYSIS {
  ThePool().mutex.Unlock();
}
void StartOverInChild() QOR_NO_THREAD_SAFETY_ANALYSIS {
  Pool& pool = ThePool();
  pool.idle.clear();
  pool.live = tOnWorker ? 1 : 0;  // the forking thread, when it is a worker
  pool.holding.Forget();
  pool.mutex.Unlock();
}

// Never destroyed: detached workers may still use it while the process ends.
Pool& ThePool() {
  static Pool* pool = [] {
    Pool* made = new Pool;
    QorAtFork(&LockAcrossFork, &UnlockInParent, &StartOverInChild);
    return made;
  }();
  return *pool;
}

// Runs the body handed over, on the processors the worker had before any hold.
void RunBody(Worker& worker) {
  if (worker.held) {
    worker.held = false;
    qor_os::RestoreProcessors(worker.allowed);
  }
  void (*job)(void*) = worker.job;
  void* arg = worker.arg;
  worker.job = nullptr;
  job(arg);
}

// Puts the worker on the stack, open for the next hand-over; false when enough are idle already,
// and the worker ends.
bool GoIdle(Pool& pool, const WorkerRef& worker) {
  QorMutexLock lock(pool.mutex);
  if (pool.idle.size() >= kMaxIdleWorkers) {
    --pool.live;
    return false;
  }
  worker->handOver.Reopen();
  // Its id asked again each time (remembered per thread): a forked child's forking worker has an
  // id of its own, not its parent's.
  pool.idle.push_back(IdleWorker{worker, qor_os::CurrentThreadId()});
  return true;
}

// Whether a body came within the idle time; false once the worker is off the stack and ends. An
// idle worker sleeps until Dispatch hands it one (SetIdleTime nudges it to look at the new time).
// It does not watch for the next body first: a watch costs a core for as long as it lasts, and a
// connector's next request seldom comes within the few tens of microseconds that a wake-up takes.
bool WaitForBody(Pool& pool, Worker& worker) {
  const auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    const auto deadline =
        idleSince + std::chrono::milliseconds(pool.idleTimeMs.load(std::memory_order_relaxed));
    if (worker.handOver.WaitUntil(deadline)) return true;
    if (std::chrono::steady_clock::now() < deadline) continue;  // nudged
    {
      QorMutexLock lock(pool.mutex);
      if (pool.TakeOffStack(worker)) {
        --pool.live;
        return false;
      }
    }
    // A Dispatch took it off the stack and is about to hand the body over (outside the mutex,
    // which other Dispatch calls need meanwhile).
    while (!worker.handOver.WaitUntil(HandOver::kNoDeadline)) {
    }
    return true;
  }
}

void* WorkerMain(void* start) {
  const WorkerRef worker = std::move(*static_cast<WorkerRef*>(start));
  delete static_cast<WorkerRef*>(start);
  Pool& pool = ThePool();
  tOnWorker = true;
  do {
    RunBody(*worker);
    qor_memory::ReturnNotedMemory();  // what a large request freed, now that it is over
  } while (GoIdle(pool, worker) && WaitForBody(pool, *worker));
  return nullptr;
}

}  // namespace

bool Dispatch(void (*job)(void*), void* arg) {
  Pool& pool = ThePool();
  WorkerRef idle;
  unsigned long idleTid = 0;
  bool hold = false;
  {
    QorMutexLock lock(pool.mutex);
    const std::size_t othersRunning = pool.OthersRunning();
    if (!pool.idle.empty()) {
      idle = std::move(pool.idle.back().worker);
      idleTid = pool.idle.back().tid;
      pool.idle.pop_back();
    } else {
      ++pool.live;
    }
    hold = pool.holding.AtHandOff(othersRunning);
  }
  if (idle) {
    idle->job = job;
    idle->arg = arg;
    // Whether it sleeps is read only when the policy would hold it: its word lies on a cache line
    // that its own thread writes.
    idle->held = hold && idle->handOver.IsSleeping() &&
                 qor_os::HoldThreadOnThisProcessor(idleTid, idle->allowed);
    // Outside the mutex: the worker does not wake to wait for it.
    idle->handOver.Hand();
    return true;
  }
  auto* start = new WorkerRef(std::make_shared<Worker>());
  (*start)->job = job;
  (*start)->arg = arg;
  if (qor_os::StartDetachedThread(&WorkerMain, start)) return true;
  delete start;
  QorMutexLock lock(pool.mutex);
  --pool.live;
  return false;
}

std::size_t LiveWorkers() {
  Pool& pool = ThePool();
  QorMutexLock lock(pool.mutex);
  return pool.live;
}

std::size_t IdleWorkers() {
  Pool& pool = ThePool();
  QorMutexLock lock(pool.mutex);
  return pool.idle.size();
}

void SetIdleTime(std::chrono::milliseconds idleTime) {
  Pool& pool = ThePool();
  QorMutexLock lock(pool.mutex);
  pool.idleTimeMs.store(
      std::min(std::max(idleTime, std::chrono::milliseconds(0)), kMaxIdleTime).count(),
      std::memory_order_relaxed);
  for (const IdleWorker& entry : pool.idle) entry.worker->handOver.Nudge();
}

}  // namespace qor_workers
