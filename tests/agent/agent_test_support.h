// Helpers for the agent component tests: a private temporary directory removed afterwards, file
// reading and writing, and a scoped environment variable.
// Thread-safety: test-thread only (the environment is process-wide).
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/os.h"

namespace agent_test {

class TempDir {
 public:
  TempDir() {
    std::string inside = std::filesystem::temp_directory_path().string();
    if (inside.empty() || inside.back() != test_support::PathSeparator()) {
      inside += test_support::PathSeparator();
    }
    path_ = test_support::MakeTemporaryDirectory(inside, "tarvo-agent-");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return test_support::JoinPath(path_, name);
  }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sets (or with nullopt unsets) an environment variable for the scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    std::string old;
    if (test_support::GetEnvironment(name, old)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    test_support::SetEnvironment(name_, value ? value->c_str() : nullptr);
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace agent_test
