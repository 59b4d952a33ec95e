// The lock around the controller members that a listener thread sets while it starts (the
// connection handle, the port, the working directory) and that the host's thread reads in
// ForceLogout and the destructor. One process-wide lock owned by the library, held for a copy, an
// assignment or the making of the working directory, never across a wait.
// Thread-safety: that is its purpose.
#pragma once

#include <mutex>

namespace veltarvo {

inline std::mutex& ControllerStartupGuard() {
  static std::mutex guard;
  return guard;
}

}  // namespace veltarvo
