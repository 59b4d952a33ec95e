// POSIX body of the fork handlers' registration (see QorFork.h).
#include "QorFork.h"

#include <pthread.h>

bool QorAtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  return ::pthread_atfork(prepare, parent, child) == 0;
}
