// ScopedWin32Calls: the framework's Windows table (QorWin32Calls) replaced for one test, as
// ScopedSysCalls does it on POSIX: a copy of the real table that a test edits to inject a fault or
// record a call; the real table is back when the object goes. Each object's table lives on for
// the rest of the process, never reused (the pool's idle workers sleep through the table).
// Thread-safety: install and edit on the test's thread, before the threads that make the calls
// look at the entries the test changes.
#pragma once

#include <deque>
#include <mutex>

#include "win32/QorWin32Calls.h"

namespace test_support {

class ScopedWin32Calls {
 public:
  ScopedWin32Calls() : table_(NewTable()) {}
  ~ScopedWin32Calls() { Restore(); }
  ScopedWin32Calls(const ScopedWin32Calls&) = delete;
  ScopedWin32Calls& operator=(const ScopedWin32Calls&) = delete;
  QorWin32Calls& table() { return table_; }
  void Install() { QorInstallWin32Calls(&table_); }
  // The real table back before the end of the scope.
  void Restore() { QorInstallWin32Calls(nullptr); }

 private:
  static QorWin32Calls& NewTable() {
    static std::mutex mutex;
    static auto* tables = new std::deque<QorWin32Calls>;
    std::lock_guard<std::mutex> lock(mutex);
    tables->push_back(QorRealWin32Calls());
    return tables->back();
  }

  QorWin32Calls& table_;
};

}  // namespace test_support
