// HeldPort over plain POSIX sockets.
#include "support/held_port.h"

#include <unistd.h>

#include "support/loopback.h"

namespace test_support {

HeldPort::HeldPort(int port, int backlog) {
  fd_ = ListenOnLoopback(port, backlog, &port_);
}

void HeldPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace test_support
