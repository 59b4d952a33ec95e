// Windows body of the agent components' process-level calls (see src/VelTarvoProcessHooks.h): a
// console program's control events reach the handler the host sets, never a thread of this kind,
// so nothing is blocked here.
#include "../src/VelTarvoProcessHooks.h"

#include "win32/VelTarvoWin32Calls.h"

namespace veltarvo_process {
namespace {

DWORD WINAPI RunBody(LPVOID argument) {
  reinterpret_cast<void (*)()>(argument)();
  return 0;
}

}  // namespace

bool StartBackgroundThread(void (*body)()) {
  const QorWin32Calls& w = QorWin32();
  QorHandle thread(w.CreateThread(nullptr, 0, RunBody, reinterpret_cast<LPVOID>(body), 0, nullptr));
  return thread.IsValid();  // detached: the handle goes, the thread runs on
}

}  // namespace veltarvo_process
