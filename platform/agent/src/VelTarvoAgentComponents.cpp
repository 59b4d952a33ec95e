// Registers the agent's component classes once per process. Portable code.
#include "VelTarvoAgentComponents.h"

#include <mutex>

#include "QorComponentRegistry.h"
#include "VelTarvoAgentComponentClasses.h"

void VelTarvoRegisterAgentComponents() {
  static std::once_flag once;
  std::call_once(once, [] {
    QorRegisterComponentClass("VelTarvoRequest", &VelTarvoCreateRequest);
    QorRegisterComponentClass("VelTarvoResponse", &VelTarvoCreateResponse);
  });
}
