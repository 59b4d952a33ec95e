// A private request directory: a fresh directory (this user's alone: 0700, or on Windows a DACL
// that grants this user alone; a name no one else has) in which a connector writes its command
// document and the agent writes its response documents. Removed with its content when the object
// goes, unless Keep() was called.
// Thread-safety: one object per thread; Keep may race with nothing but itself.
#pragma once

#include <atomic>
#include <string>

#include "tarvo/connect/Export.h"

namespace tarvo::connect {

// Where request directories are made by default: $QorTemp when it is set (the agent's temporary
// directory), else "<home>/.tarvo/tmp" (on Windows "%LOCALAPPDATA%\Tarvo\tmp"). Empty when
// neither is known.
TARVO_CONNECT_API std::string DefaultRequestBase();

class TARVO_CONNECT_API RequestDirectory {
 public:
  // Makes base/request-XXXXXX (base empty: DefaultRequestBase(); the default base is made for this
  // user alone when missing and refused when it is a symbolic link (on Windows any reparse point),
  // belongs to another user, or others may write to it). Throws Error.
  explicit RequestDirectory(const std::string& base = "");
  ~RequestDirectory();
  RequestDirectory(const RequestDirectory&) = delete;
  RequestDirectory& operator=(const RequestDirectory&) = delete;

  // Its absolute path.
  const std::string& Path() const { return path_; }
  // Leaves the directory and its content in place when this object goes.
  void Keep() { keep_.store(true, std::memory_order_relaxed); }
  bool Kept() const { return keep_.load(std::memory_order_relaxed); }

 private:
  std::string path_;
  std::atomic<bool> keep_{false};
};

// Removes dir and everything in it. Symbolic links inside are removed, never followed. A
// directory that is already gone is no error; anything else that cannot be removed throws Error.
TARVO_CONNECT_API void RemoveRequestDirectory(const std::string& dir);

}  // namespace tarvo::connect
