// POSIX body of TarvoStopRequests.h: the stop signals, blocked and taken with sigtimedwait.
#include "TarvoStopRequests.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace {

// The signals that stop the agent cleanly: the usual stop requests, a closed terminal (SIGHUP) and
// the quit key (SIGQUIT, which would otherwise end the process with a core dump and no clean-up).
struct NamedSignal {
  int number;
  const char* name;
};
constexpr NamedSignal kStopSignals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
// Signals whose default would end the process at once but that ask nothing of the agent: ignored.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const NamedSignal& stop : kStopSignals) sigaddset(&set, stop.number);
  return set;
}

const char* StopSignalName(int number) {
  for (const NamedSignal& stop : kStopSignals) {
    if (stop.number == number) return stop.name;
  }
  return "a signal";
}

}  // namespace

void TarvoPrepareStopRequests() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (int number : kIgnoredSignals) signal(number, SIG_IGN);
}

bool TarvoWaitForStopRequest(std::chrono::milliseconds slice, std::string& name) {
  sigset_t set = StopSignals();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(slice);
  timespec wait{static_cast<std::time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(slice - seconds).count())};
  const int received = sigtimedwait(&set, nullptr, &wait);
  if (received <= 0) return false;
  name = StopSignalName(received);
  return true;
}
