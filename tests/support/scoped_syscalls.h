// ScopedSysCalls: the system-call table (QorSysCalls) replaced for one test. It starts as a copy of
// the real table; a test edits table() (before or after Install) to inject a fault into one call,
// and the real table is back when the object goes, whatever the test's end. Thread-safety: install
// and edit on the test's thread, before the threads that make the calls look at the entries the
// test changes.
#pragma once

#include "posix/QorSysCalls.h"

namespace test_support {

class ScopedSysCalls {
 public:
  ScopedSysCalls() : table_(QorRealSysCalls()) {}
  ~ScopedSysCalls() { Restore(); }
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;
  QorSysCalls& table() { return table_; }
  void Install() { QorInstallSysCalls(&table_); }
  // The real table back before the end of the scope.
  void Restore() { QorInstallSysCalls(nullptr); }

 private:
  QorSysCalls table_;
};

}  // namespace test_support
