// The address of the service manager's notification socket, as the POSIX leaf of
// TarvoServiceNotify reads $NOTIFY_SOCKET; apart, so that tests can check the forms it accepts.
// Thread-safety: a pure function.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

// The AF_UNIX address that name gives ("/path", or "@name" for the abstract namespace) and its
// length; false with the reason when name is neither, or too long for an address.
bool TarvoNotifyAddress(const std::string& name, sockaddr_un& address, socklen_t& length,
                        std::string& error);
