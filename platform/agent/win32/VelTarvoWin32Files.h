// File-system steps that the agent components' Windows leaves share: a path as UTF-16, a file's
// facts read without following a reparse point, its owner, and the removal of a tree that never
// leaves it. Every call through the framework's Windows table; the reason of a failure as the
// calling thread's last error. Windows leaf.
// Thread-safety: stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "QorResult.h"
#include "win32/VelTarvoWin32Calls.h"

namespace veltarvo_win32 {

// path as UTF-16; false (E_INVALIDARG set) for an empty path, a zero byte or text that is not
// UTF-8.
bool WidePath(const std::string& path, std::wstring& wide);

// What stands at a path, the last component never followed.
struct Facts {
  bool exists = false;
  bool isReparsePoint = false;  // a symbolic link, a junction
  bool isDirectory = false;
  bool ownedByUs = false;
  std::uint32_t volume = 0;  // the volume's serial number
  std::uint64_t index = 0;   // the file's index on it
};
// False (Facts empty) when nothing can be opened there; error is the system's code then.
bool FactsOf(const std::string& path, Facts& facts, DWORD& error);

// Removes the directory at path and everything in it: reparse points are removed as themselves,
// never entered. False with error (the first failure's code) when anything stayed.
bool RemoveTree(const std::string& path, DWORD& error);

}  // namespace veltarvo_win32
