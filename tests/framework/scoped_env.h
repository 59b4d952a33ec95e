// ScopedEnv: sets or clears an environment variable for one test and puts the old value back.
// Owned by the test that makes it. Thread-safety: none; only for single-threaded test set-up.
#pragma once

#include <stdlib.h>

#include <string>

class ScopedEnv {
 public:
  // value null: the variable is cleared.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) {
      old_ = old;
      hadOld_ = true;
    }
    Set(value);
  }
  ~ScopedEnv() { Set(hadOld_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* value) {
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool hadOld_ = false;
};
