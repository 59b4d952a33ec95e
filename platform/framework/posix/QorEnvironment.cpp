// POSIX body of reading the environment (see common/QorOs.h): the C library's own texts.
#include <cstdlib>

#include "common/QorOs.h"

namespace qor_os {

const char* EnvironmentValue(const char* name) {
  return std::getenv(name);
}

}  // namespace qor_os
