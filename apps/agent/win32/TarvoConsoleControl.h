// How the console's control events and the session's end become the agent's stop request on
// Windows (the body of TarvoStopRequests.h): which event asks for a stop, under which name, and
// whether the system ends the process as soon as the handler returns (the console closed, logoff,
// shutdown), so that the handler must hold it until the host's stop is done. Windows leaf.
// Thread-safety: any thread.
#pragma once

#include <windows.h>

struct TarvoConsoleStop {
  const char* name;   // null: the event asks for no stop
  bool endsOnReturn;  // the system ends the process once the handler returns
};

// The stop that a console control event (CTRL_C_EVENT, ...) asks for.
TarvoConsoleStop TarvoStopOfConsoleEvent(DWORD event);

// Records the stop request named name and wakes the host's wait; the first one counts until the
// host has taken it.
void TarvoRaiseStopRequest(const char* name);
