// VelTarvoFd: closing through the system-call table.
#include "posix/VelTarvoFd.h"

#include "posix/VelTarvoSysCalls.h"

void VelTarvoFd::Reset(int fd) {
  int old = std::exchange(fd_, fd);
  if (old >= 0) VelTarvoSys().Close(old);
}
