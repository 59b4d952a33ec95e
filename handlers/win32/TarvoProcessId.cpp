// Windows body of TarvoProcessId.h.
#include "TarvoProcessId.h"

#include <windows.h>

long TarvoProcessId() {
  return static_cast<long>(::GetCurrentProcessId());
}
