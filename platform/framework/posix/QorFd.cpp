// QorFd: closing through the system-call table.
#include "posix/QorFd.h"

#include "posix/QorSysCalls.h"

void QorFd::Reset(int fd) {
  int old = std::exchange(fd_, fd);
  if (old >= 0) QorSys().Close(old);
}
