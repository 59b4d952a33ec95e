// QorMutex, QorMutexLock and QorCondVar: a mutex, its scoped lock and a condition variable, marked
// for clang's thread-safety analysis (QorThreadAnnotations.h), so that the guard note beside a
// shared member (QOR_GUARDED_BY) is checked by the compiler. Over the standard library's; they cost
// what std::mutex, std::lock_guard and std::condition_variable cost.
//
// A condition variable waits without a predicate: the caller loops on its condition, in its own
// function, where the analysis sees that the lock is held:
//
//   QorMutexLock lock(mutex_);
//   while (!ready_) changed_.Wait(mutex_);
//
// Owned by the object that holds them. Thread-safety: as the standard types; a mutex is not
// recursive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "QorThreadAnnotations.h"

class QOR_CAPABILITY("mutex") QorMutex {
 public:
  QorMutex() = default;
  QorMutex(const QorMutex&) = delete;
  QorMutex& operator=(const QorMutex&) = delete;

  void Lock() QOR_ACQUIRE() { mutex_.lock(); }
  void Unlock() QOR_RELEASE() { mutex_.unlock(); }
  bool TryLock() QOR_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class QorCondVar;
  std::mutex mutex_;
};

// Holds the mutex for its own life.
class QOR_SCOPED_CAPABILITY QorMutexLock {
 public:
  explicit QorMutexLock(QorMutex& mutex) QOR_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~QorMutexLock() QOR_RELEASE() { mutex_.Unlock(); }
  QorMutexLock(const QorMutexLock&) = delete;
  QorMutexLock& operator=(const QorMutexLock&) = delete;

 private:
  QorMutex& mutex_;
};

class QorCondVar {
 public:
  QorCondVar() = default;
  QorCondVar(const QorCondVar&) = delete;
  QorCondVar& operator=(const QorCondVar&) = delete;

  // Lets go of mutex while it waits and holds it again when it returns (also spuriously).
  void Wait(QorMutex& mutex) QOR_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    changed_.wait(lock);
    lock.release();
  }
  // As Wait, until deadline at the latest; false when the deadline has passed.
  template <class Clock, class Duration>
  bool WaitUntil(QorMutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline)
      QOR_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool timedOut = changed_.wait_until(lock, deadline) == std::cv_status::timeout;
    lock.release();
    return !timedOut;
  }

  void NotifyOne() { changed_.notify_one(); }
  void NotifyAll() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};
