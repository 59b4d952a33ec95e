// Windows body of the fork handlers' registration (see QorFork.h): Windows has no fork, so no
// handler ever needs to run, and state kept for the process's threads stays true.
#include "QorFork.h"

bool QorAtFork(void (*)(), void (*)(), void (*)()) {
  return true;
}
