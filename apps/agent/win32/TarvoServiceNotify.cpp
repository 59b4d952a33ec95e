// Notifications to the service manager, Windows leaf: Windows has no manager that asks for them,
// so there is nothing to send.
#include "TarvoServiceNotify.h"

bool TarvoNotifyServiceManager(const std::string&, std::string&) {
  return true;
}
