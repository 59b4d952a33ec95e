// The agent components' file-system calls relative to an open directory, for the POSIX leaves
// that keep a directory open (VelTarvoDirectoryHandle): through the system-call table, the
// reason of a failure as the calling thread's last error.
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>

#include "QorResult.h"

namespace veltarvo_fs {

// Removes the sub-directory name of the directory open as dirFd and everything in it: links are
// removed, never followed, and the walk never leaves the tree. S_FALSE when nothing is there;
// shown names it in the reason of a failure.
HRESULT RemoveTreeAt(int dirFd, const std::string& name, const std::string& shown);

}  // namespace veltarvo_fs
