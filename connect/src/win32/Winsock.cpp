// Winsock started once for the process.
#include "win32/Winsock.h"

#include <winsock2.h>

#include "win32/Text.h"

namespace tarvo::connect::detail {

bool StartWinsock(std::string& error) {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started == 0) return true;
  error = "cannot start Winsock: " + SystemErrorText(static_cast<DWORD>(started));
  return false;
}

}  // namespace tarvo::connect::detail
