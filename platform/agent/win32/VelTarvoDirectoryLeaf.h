// The Windows side of VelTarvoDirectoryHandle: the open directory is a handle held without delete
// sharing (qor_win32::OpenOwnDirectory), so that it can be neither renamed away nor removed while
// it is held and its path keeps naming the directory that was checked; the other Windows leaves
// (the port file's writer, the directory's claim) work in it by that path. For Windows leaves only.
// Thread-safety: the handle and the path are never changed while a handle holds them.
#pragma once

#include <string>

#include "VelTarvoDirectoryHandle.h"
#include "win32/VelTarvoWin32Calls.h"

struct VelTarvoDirectoryHandle::Opened {
  QorHandle dir;
  std::string path;  // as it was opened, UTF-8, without a trailing separator
};

struct VelTarvoDirectoryLeaf {
  // The path the open directory was opened by; empty when none is open.
  static std::string OpenedPath(const VelTarvoDirectoryHandle& handle) {
    return handle.opened_ ? handle.opened_->path : std::string();
  }
};
