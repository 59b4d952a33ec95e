// POSIX body of the agent components' process-level calls (see src/VelTarvoProcessHooks.h).
#include "../src/VelTarvoProcessHooks.h"

#include <pthread.h>
#include <signal.h>

namespace veltarvo_process {
namespace {

// Starts detached threads that run with every blockable signal blocked, and registers fork
// handlers. StartBackgroundThread passes the function pointer in a heap Body: RunBody frees it
// before calling the function, and the starter frees it when no thread was made.
struct Body {
  void (*run)();
};

void* RunBody(void* argument) {
  Body* body = static_cast<Body*>(argument);
  void (*run)() = body->run;
  delete body;
  run();
  return nullptr;
}

}  // namespace

bool StartBackgroundThread(void (*body)()) {
  sigset_t all, previous;
  sigfillset(&all);
  // Blocked before pthread_create because a new thread inherits its creator's mask; blocking
  // inside the thread would leave a gap in which a signal could land there.
  if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return false;
  Body* argument = new Body{body};
  pthread_attr_t attributes;
  bool started = ::pthread_attr_init(&attributes) == 0;
  if (started) {
    pthread_t thread;
    started = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              ::pthread_create(&thread, &attributes, RunBody, argument) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  if (!started) delete argument;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);  // the new thread keeps all blocked
  return started;
}

}  // namespace veltarvo_process
