// Creators of the agent's component classes, for the registration in VelTarvoAgentComponents.cpp.
// Not exported: callers make these objects with QorInstantiateComponent.
// Thread-safety: the creators may be called from any thread.
#pragma once

#include "QorBaseUnknown.h"

QorIUnknown* VelTarvoCreateRequest();   // "VelTarvoRequest"
QorIUnknown* VelTarvoCreateResponse();  // "VelTarvoResponse"
