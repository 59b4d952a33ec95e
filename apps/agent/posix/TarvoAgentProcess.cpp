// POSIX body of TarvoAgentProcess.h.
#include "TarvoAgentProcess.h"

#include <unistd.h>

#include <cstdlib>

bool TarvoSetEnvironment(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

void TarvoEndProcessNow(int status) {
  ::_exit(status);
}
