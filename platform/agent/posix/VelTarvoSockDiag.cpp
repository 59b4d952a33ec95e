// The socket-table queries' system calls, through QorSys.
#include "posix/VelTarvoSockDiag.h"

#include "posix/QorSysCalls.h"

const veltarvo_net::SocketTableCalls& VelTarvoSocketTableCalls() {
  // The table is fetched for each call, so a table a test installs applies from the next call.
  static const veltarvo_net::SocketTableCalls calls{
      [](int domain, int type, int protocol) { return QorSys().Socket(domain, type, protocol); },
      [](int fd, const void* data, size_t length, int flags, const sockaddr* to,
         socklen_t toLength) { return QorSys().SendTo(fd, data, length, flags, to, toLength); },
      [](int fd, void* data, size_t length, int flags) {
        return QorSys().Recv(fd, data, length, flags);
      },
      [](pollfd* fds, nfds_t count, int timeoutMs) { return QorSys().Poll(fds, count, timeoutMs); },
      [](const char* path, int flags, mode_t mode) { return QorSys().Open(path, flags, mode); },
      [](int fd, void* data, size_t length) { return QorSys().Read(fd, data, length); },
      [](int fd) { return QorSys().Close(fd); },
      [](int fd, sockaddr* address, socklen_t* length) {
        return QorSys().GetSockName(fd, address, length);
      },
      [](int fd, sockaddr* address, socklen_t* length) {
        return QorSys().GetPeerName(fd, address, length);
      },
  };
  return calls;
}
