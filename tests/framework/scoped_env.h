// ScopedEnv: sets or clears an environment variable for one test and puts the old value back.
// Owned by the test that makes it. Thread-safety: none; only for single-threaded test set-up.
#pragma once

#include <string>

#include "support/os.h"

class ScopedEnv {
 public:
  // value null: the variable is cleared.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    hadOld_ = test_support::GetEnvironment(name, old_);
    Set(value);
  }
  ~ScopedEnv() { Set(hadOld_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* value) { test_support::SetEnvironment(name_.c_str(), value); }

 private:
  std::string name_, old_;
  bool hadOld_ = false;
};
