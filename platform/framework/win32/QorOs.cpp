// Windows body of the framework's operating-system calls (see common/QorOs.h), through the
// Windows table: threads, thread ids, random bytes, the heap's free memory, ending the process
// and where the framework's code lies. A woken thread is never held on a processor here: that
// hold was measured to pay on Linux only, and costs a thread handle per hand-off on Windows.
#include "common/QorOs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "win32/QorWin32Calls.h"
#include "win32/QorWin32Text.h"

namespace qor_os {
namespace {

// As much stack as a POSIX thread gets by default; only reserved, so it costs address space.
constexpr SIZE_T kThreadStackReserve = 8u * 1024 * 1024;

struct ThreadStart {
  void* (*body)(void*);
  void* arg;
};

DWORD WINAPI RunThread(LPVOID start) {
  const ThreadStart copy = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  copy.body(copy.arg);
  return 0;
}

}  // namespace

bool StartDetachedThread(void* (*body)(void*), void* arg) {
  auto* start = new (std::nothrow) ThreadStart{body, arg};
  if (start == nullptr) return false;
  const QorWin32Calls& sys = QorWin32();
  HANDLE thread = sys.CreateThread(nullptr, kThreadStackReserve, RunThread, start,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  sys.CloseHandle(thread);  // detached: nothing waits for it
  return true;
}

unsigned long CurrentThreadId() {
  // Read from the thread's own block, without a system call: nothing to keep.
  return QorWin32().GetCurrentThreadId();
}

bool HoldThreadOnThisProcessor(unsigned long, ProcessorSet&) {
  return false;
}

void RestoreProcessors(const ProcessorSet&) {}

// Windows has no journal that names a stream by device and inode.
bool ConsoleStreamIdentity(QorConsoleStream, std::uint64_t&, std::uint64_t&) {
  return false;
}

bool RandomBytes(void* buffer, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(length, 1u << 30));
    if (!BCRYPT_SUCCESS(
            QorWin32().BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += chunk;
    length -= chunk;
  }
  return true;
}

void ReturnFreeMemory() {
  const QorWin32Calls& sys = QorWin32();
  sys.HeapCompact(sys.GetProcessHeap(), 0);
}

void FixLargeBlockThreshold() {
  // Nothing to fix: the heap serves large blocks from the system apart and gives them back when
  // they are freed.
}

void ExitProcessNow(int code) {
  const QorWin32Calls& sys = QorWin32();
  sys.TerminateProcess(sys.GetCurrentProcess(), static_cast<UINT>(code));
  std::abort();  // TerminateProcess of the calling process does not return
}

std::string FileOfThisCode() {
  const QorWin32Calls& sys = QorWin32();
  HMODULE module = nullptr;
  if (!sys.GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&FileOfThisCode), &module)) {
    return "";
  }
  // A path longer than the buffer comes back cut short and filling it: ask again with more room.
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = sys.GetModuleFileNameW(module, &path[0], size);
    if (length == 0) return "";
    if (length < size) {
      path.resize(length);
      return qor_win32::ToUtf8(path);
    }
    path.resize(path.size() * 4);
  }
  return "";
}

}  // namespace qor_os
