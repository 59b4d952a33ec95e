// ScopedSysCalls: the system-call table (QorSysCalls) replaced for one test. It starts as a copy of
// the real table; a test edits table() (before or after Install) to inject a fault into one call,
// and the real table is back when the object goes, whatever the test's end. Each object's table
// lives on for the rest of the process, never reused: threads the test does not control (the
// pool's idle workers, which go to sleep through the table) may still be in a call through it.
// Thread-safety: install and edit on the test's thread, before the threads that make the calls
// look at the entries the test changes.
#pragma once

#include <deque>
#include <mutex>

#include "posix/QorSysCalls.h"

namespace test_support {

class ScopedSysCalls {
 public:
  ScopedSysCalls() : table_(NewTable()) {}
  ~ScopedSysCalls() { Restore(); }
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;
  QorSysCalls& table() { return table_; }
  void Install() { QorInstallSysCalls(&table_); }
  // The real table back before the end of the scope.
  void Restore() { QorInstallSysCalls(nullptr); }

 private:
  // A copy of the real table that is never freed (a few hundred bytes per test).
  static QorSysCalls& NewTable() {
    static std::mutex mutex;
    static auto* tables = new std::deque<QorSysCalls>;
    std::lock_guard<std::mutex> lock(mutex);
    tables->push_back(QorRealSysCalls());
    return tables->back();
  }

  QorSysCalls& table_;
};

}  // namespace test_support
