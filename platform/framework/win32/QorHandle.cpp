// QorHandle: closing through the Windows table.
#include "win32/QorHandle.h"

#include "win32/QorWin32Calls.h"

void QorHandle::Reset(HANDLE handle) {
  HANDLE old = std::exchange(handle_, handle);
  if (old != nullptr && old != INVALID_HANDLE_VALUE) QorWin32().CloseHandle(old);
}
