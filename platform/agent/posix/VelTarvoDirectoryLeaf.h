// The POSIX side of VelTarvoDirectoryHandle: the open directory is a descriptor (O_DIRECTORY |
// O_NOFOLLOW), which the other POSIX leaves (the port file's writer, the directory's claim) use to
// work in the directory relative to it. For POSIX leaves only.
// Thread-safety: the descriptor is never changed while a handle holds it.
#pragma once

#include "VelTarvoDirectoryHandle.h"
#include "posix/VelTarvoSysCalls.h"

struct VelTarvoDirectoryHandle::Opened {
  QorFd fd;
};

struct VelTarvoDirectoryLeaf {
  // The directory's descriptor; -1 when none is open.
  static int Fd(const VelTarvoDirectoryHandle& handle) {
    return handle.opened_ ? handle.opened_->fd.Get() : -1;
  }
};
