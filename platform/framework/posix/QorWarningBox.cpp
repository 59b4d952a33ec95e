// POSIX body of the system's warning box (see common/QorOs.h): there is none, so the framework
// writes the warning as a line on standard error.
#include "common/QorOs.h"

namespace qor_os {

bool ShowSystemWarningBox(const std::string&, const std::string&, unsigned int) {
  return false;
}

}  // namespace qor_os
