// The socket-table queries' system calls, through VelTarvoSys.
#include "posix/VelTarvoSockDiag.h"

#include "posix/VelTarvoSysCalls.h"

const veltarvo_net::SocketTableCalls& VelTarvoSocketTableCalls() {
  // The table is fetched for each call, so a table a test installs applies from the next call.
  static const veltarvo_net::SocketTableCalls calls{
      [](int domain, int type, int protocol) {
        return VelTarvoSys().Socket(domain, type, protocol);
      },
      [](int fd, const void* data, size_t length, int flags, const sockaddr* to,
         socklen_t toLength) {
        return VelTarvoSys().SendTo(fd, data, length, flags, to, toLength);
      },
      [](int fd, void* data, size_t length, int flags) {
        return VelTarvoSys().Recv(fd, data, length, flags);
      },
      [](pollfd* fds, nfds_t count, int timeoutMs) {
        return VelTarvoSys().Poll(fds, count, timeoutMs);
      },
      [](const char* path, int flags, mode_t mode) {
        return VelTarvoSys().Open(path, flags, mode);
      },
      [](int fd, void* data, size_t length) { return VelTarvoSys().Read(fd, data, length); },
      [](int fd) { return VelTarvoSys().Close(fd); },
      [](int fd, sockaddr* address, socklen_t* length) {
        return VelTarvoSys().GetSockName(fd, address, length);
      },
      [](int fd, sockaddr* address, socklen_t* length) {
        return VelTarvoSys().GetPeerName(fd, address, length);
      },
  };
  return calls;
}
