// Notifications to the service manager, POSIX leaf: one datagram to the AF_UNIX socket that
// $NOTIFY_SOCKET names, a path ("/run/user/1000/systemd/notify") or, with a leading "@", a name
// in the abstract namespace. Through the system-call table.
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "QorEnvironment.h"
#include "TarvoServiceNotify.h"
#include "posix/TarvoServiceNotifyAddress.h"
#include "posix/VelTarvoSysCalls.h"

bool TarvoNotifyAddress(const std::string& name, sockaddr_un& address, socklen_t& length,
                        std::string& error) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  const bool abstract = !name.empty() && name[0] == '@';
  if (name.empty() || (name[0] != '/' && !abstract)) {
    error =
        "NOTIFY_SOCKET is neither an absolute path nor an abstract name (@...): \"" + name + "\"";
    return false;
  }
  // A path needs its terminating zero; an abstract name has none, its first byte is a zero.
  if (name.size() > sizeof(address.sun_path) - (abstract ? 0 : 1) ||
      (abstract && name.size() < 2) || name.find('\0') != std::string::npos) {
    error = "NOTIFY_SOCKET is no usable socket name: \"" + name + "\"";
    return false;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  if (abstract) address.sun_path[0] = '\0';
  length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
  return true;
}

bool TarvoNotifyServiceManager(const std::string& state, std::string& error) {
  const char* name = QorGetEnv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') return true;
  sockaddr_un address{};
  socklen_t length = 0;
  if (!TarvoNotifyAddress(name, address, length, error)) return false;
  const QorSysCalls& sys = QorSys();
  QorFd fd(sys.Socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) {
    error =
        std::string("cannot make a socket to notify the service manager: ") + std::strerror(errno);
    return false;
  }
  const ssize_t sent = sys.SendTo(fd.Get(), state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
  if (sent < 0 || static_cast<std::size_t>(sent) != state.size()) {
    error = std::string("cannot notify the service manager at ") + name + ": " +
            (sent < 0 ? std::strerror(errno) : "the message was cut short");
    return false;
  }
  return true;
}
