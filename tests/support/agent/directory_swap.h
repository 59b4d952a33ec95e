// DirectorySwap: two directories exchanged in one step (renameat2 with RENAME_EXCHANGE) at a seam
// of the system-call table, as another user who may write to the directory above them can do at
// any moment. The seam makes the moment exact, so a test shows the window between a check and a
// use every time instead of when a race is won: at the first advisory lock taken (a port-file
// directory's claim, which comes after every check of the agent's own directories), or right after
// the first look (a stat of any kind) that describes the first directory.
// Owned by one test; one at a time. Thread-safety: the seam may fire on any thread; the table is
// installed and taken back on the test's thread. The table is one for the process, made once, so
// a thread still inside a call through it after the test has taken it back reads nothing that a
// later swap writes.
#pragma once

#include <string>

namespace test_support {

// Exchanges the two names; false (errno set) when that cannot be done.
bool ExchangePaths(const std::string& first, const std::string& second);

class DirectorySwap {
 public:
  enum class Seam { kFirstLock, kAfterFirstLookAtFirst };
  DirectorySwap(std::string first, std::string second, Seam seam);
  ~DirectorySwap();
  DirectorySwap(const DirectorySwap&) = delete;
  DirectorySwap& operator=(const DirectorySwap&) = delete;
  // Whether the exchange has been made.
  bool Swapped() const;
};

}  // namespace test_support
