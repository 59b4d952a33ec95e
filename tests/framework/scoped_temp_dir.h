// ScopedTempDir: a fresh directory for one test, removed with everything in it at the end.
// Paths are UTF-8 and joined with the system's separator.
// Owned by the test that makes it. Thread-safety: one test's object, not guarded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/os.h"

class ScopedTempDir {
 public:
  ScopedTempDir() {
    path_ = test_support::MakeTemporaryDirectory(::testing::TempDir(), "qor_test_");
    EXPECT_FALSE(path_.empty()) << "no temporary directory in " << ::testing::TempDir();
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(std::filesystem::u8path(path_), ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return test_support::JoinPath(path_, name); }

  static std::string ReadAll(const std::string& file) {
    std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteAll(const std::string& file, const std::string& text) {
    std::ofstream(std::filesystem::u8path(file), std::ios::binary) << text;
  }

 private:
  std::string path_;
};
