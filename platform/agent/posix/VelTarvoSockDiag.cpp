// The socket-table queries' system calls, through QorSys.
#include "posix/VelTarvoSockDiag.h"

#include "posix/VelTarvoSysCalls.h"

const veltarvo_net::SocketTableCalls& VelTarvoSocketTableCalls() {
  // The table is fetched for each call, so a table a test installs applies from the next call.
  static constexpr veltarvo_net::SocketTableCalls calls = [] {
    veltarvo_net::SocketTableCalls c{};  // each entry by its name
    c.socket = [](int domain, int type, int protocol) {
      return QorSys().Socket(domain, type, protocol);
    };
    c.sendTo = [](int fd, const void* data, size_t length, int flags, const sockaddr* to,
                  socklen_t toLength) {
      return QorSys().SendTo(fd, data, length, flags, to, toLength);
    };
    c.recv = [](int fd, void* data, size_t length, int flags) {
      return QorSys().Recv(fd, data, length, flags);
    };
    c.poll = [](pollfd* fds, nfds_t count, int timeoutMs) {
      return QorSys().Poll(fds, count, timeoutMs);
    };
    c.open = [](const char* path, int flags, mode_t mode) {
      return QorSys().Open(path, flags, mode);
    };
    c.read = [](int fd, void* data, size_t length) { return QorSys().Read(fd, data, length); };
    c.close = [](int fd) { return QorSys().Close(fd); };
    c.getSockName = [](int fd, sockaddr* address, socklen_t* length) {
      return QorSys().GetSockName(fd, address, length);
    };
    c.getPeerName = [](int fd, sockaddr* address, socklen_t* length) {
      return QorSys().GetPeerName(fd, address, length);
    };
    return c;
  }();
  return calls;
}
