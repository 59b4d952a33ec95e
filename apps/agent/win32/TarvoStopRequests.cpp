// Windows body of TarvoStopRequests.h: the console's control events (SetConsoleCtrlHandler) and,
// since a program that has loaded user32 gets no logoff or shutdown event through that handler,
// the session's end as a hidden window sees it (WM_ENDSESSION). Each becomes one stop request that
// the host's thread takes from an event; the system's thread that delivered it waits, where the
// system would end the process as soon as it returns, until the host's stop has ended it.
#include <windows.h>

#include <atomic>

#include "TarvoStopRequests.h"
#include "win32/TarvoConsoleControl.h"

namespace {

// Longer than the host's stop (its deadline is 1.5 s) and than the system's own wait before it
// ends a process that holds a console close or the session's end (about 5 s): the process always
// ends first, either way.
constexpr DWORD kHoldForTheStopMs = 20000;

struct StopRequests {
  HANDLE raised = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: one per take
  std::atomic<const char*> name{nullptr};
};

StopRequests& Requests() {
  static StopRequests* requests = new StopRequests;  // never destroyed: used until the end
  return *requests;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  const TarvoConsoleStop stop = TarvoStopOfConsoleEvent(event);
  if (stop.name == nullptr) return FALSE;  // the next handler (the system's) decides
  TarvoRaiseStopRequest(stop.name);
  if (stop.endsOnReturn) ::Sleep(kHoldForTheStopMs);  // the host's stop ends the process first
  return TRUE;
}

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // never holds the session up
    case WM_ENDSESSION:
      if (wParam) {
        TarvoRaiseStopRequest((lParam & ENDSESSION_LOGOFF) != 0 ? "logoff" : "shutdown");
        ::Sleep(kHoldForTheStopMs);  // once this returns, the system may end the process
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// A hidden top-level window (a message-only one is not told of the session's end) and its
// message loop, for the life of the process.
DWORD WINAPI RunSessionWindow(LPVOID) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = OnSessionMessage;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"TarvoAgentSession";
  if (::RegisterClassW(&windowClass) == 0) return 1;
  if (::CreateWindowExW(0, windowClass.lpszClassName, L"tarvo-agent", WS_OVERLAPPED, 0, 0, 0, 0,
                        nullptr, nullptr, instance, nullptr) == nullptr) {
    return 1;
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}

}  // namespace

TarvoConsoleStop TarvoStopOfConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return {"Ctrl+C", false};
    case CTRL_BREAK_EVENT:
      return {"Ctrl+Break", false};
    case CTRL_CLOSE_EVENT:
      return {"console closed", true};
    case CTRL_LOGOFF_EVENT:
      return {"logoff", true};
    case CTRL_SHUTDOWN_EVENT:
      return {"shutdown", true};
    default:
      return {nullptr, false};
  }
}

void TarvoRaiseStopRequest(const char* name) {
  StopRequests& requests = Requests();
  const char* none = nullptr;
  requests.name.compare_exchange_strong(none, name);
  ::SetEvent(requests.raised);
}

void TarvoPrepareStopRequests() {
  Requests();
  // A process started in a group of its own ignores Ctrl+C until it asks for it again.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  const HANDLE window = ::CreateThread(nullptr, 0, RunSessionWindow, nullptr, 0, nullptr);
  if (window != nullptr) ::CloseHandle(window);
}

bool TarvoWaitForStopRequest(std::chrono::milliseconds slice, std::string& name) {
  StopRequests& requests = Requests();
  const DWORD wait = static_cast<DWORD>(slice.count() < 0 ? 0 : slice.count());
  if (requests.raised == nullptr) {
    ::Sleep(wait);  // no event could be made: the request is looked at once per slice
  } else if (::WaitForSingleObject(requests.raised, wait) != WAIT_OBJECT_0) {
    return false;
  }
  const char* taken = requests.name.exchange(nullptr);
  if (taken == nullptr) return false;
  name = taken;
  return true;
}
