// FirstMissingEntry: the first entry of a table of function pointers (the system-call table, the
// socket-table queries' calls) that is null, counted in the order of its members, or -1 when none
// is. It walks the table without naming its members, so an entry declared and then left out where
// the real table is filled is found here and not at its first call.
// Thread-safety: reads the table only.
#pragma once

#include <cstddef>
#include <cstring>

namespace test_support {

template <class Table>
int FirstMissingEntry(const Table& table) {
  using Entry = void (*)();
  static_assert(sizeof(Table) % sizeof(Entry) == 0 && alignof(Table) == alignof(Entry),
                "a table of function pointers and nothing else");
  constexpr std::size_t kEntries = sizeof(Table) / sizeof(Entry);
  Entry entries[kEntries];
  std::memcpy(entries, &table, sizeof table);
  for (std::size_t at = 0; at < kEntries; ++at) {
    if (entries[at] == nullptr) return static_cast<int>(at);
  }
  return -1;
}

}  // namespace test_support
