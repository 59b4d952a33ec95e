// POSIX body of TarvoProcessId.h.
#include "TarvoProcessId.h"

#include <unistd.h>

long TarvoProcessId() {
  return static_cast<long>(::getpid());
}
