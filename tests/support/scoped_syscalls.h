// ScopedSysCalls: the agent's system-call table replaced for one test. It starts as a copy of the
// real table; a test edits table() (before or after Install) to inject a fault into one call, and
// the real table is back when the object goes, whatever the test's end.
// Thread-safety: install and edit on the test's thread, before the threads that make the calls
// look at the entries the test changes.
#pragma once

#include "posix/VelTarvoSysCalls.h"

namespace test_support {

class ScopedSysCalls {
 public:
  ScopedSysCalls() : table_(VelTarvoRealSysCalls()) {}
  ~ScopedSysCalls() { Restore(); }
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;
  VelTarvoSysCalls& table() { return table_; }
  void Install() { VelTarvoInstallSysCalls(&table_); }
  // The real table back before the end of the scope.
  void Restore() { VelTarvoInstallSysCalls(nullptr); }

 private:
  VelTarvoSysCalls table_;
};

}  // namespace test_support
