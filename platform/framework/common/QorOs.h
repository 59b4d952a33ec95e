// The operating-system calls of the framework's portable code, in one place. The body for each
// operating system lives in its leaf (posix/, win32/). Internal to the framework: not installed.
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QorConsole.h"

namespace qor_os {

// Starts a detached thread that runs body(arg). False when the thread cannot be created.
bool StartDetachedThread(void* (*body)(void*), void* arg);

// The system's identifier of the calling thread: asked of the system once per thread and kept
// (a forked child's thread asks again). The one cache of it; QorThreads and the trace use it.
unsigned long CurrentThreadId();

// The processors a thread may run on, as the system keeps them.
struct ProcessorSet {
  alignas(8) unsigned char bits[128];
};
// Lets the thread tid, which should be asleep, run only on the calling thread's processor: woken
// now, it starts there, where the caller's data are in the cache, with no other processor to wake.
// What tid was allowed before goes to saved, for RestoreProcessors. False when the system does not
// allow it, or cannot tell; nothing is changed then.
bool HoldThreadOnThisProcessor(unsigned long tid, ProcessorSet& saved);
// Lets the calling thread run where saved allows again.
void RestoreProcessors(const ProcessorSet& saved);

// Fills buffer with length random bytes from the system's source. False when it cannot.
bool RandomBytes(void* buffer, std::size_t length);

// Gives the memory that the allocator holds free back to the system, as far as it can.
void ReturnFreeMemory();
// Keeps the allocator's size from which blocks are mapped on their own (and unmapped when freed)
// at its default, instead of raising it to the size of each such block freed.
void FixLargeBlockThreshold();

// The environment variable's value, or null when it is not set. The text stays valid at least
// until the variable is set again.
const char* EnvironmentValue(const char* name);

// The device and inode of the file behind the standard stream, as the system tells them. False
// when it cannot tell (on a system that has no such numbers, always).
bool ConsoleStreamIdentity(QorConsoleStream stream, std::uint64_t& device, std::uint64_t& inode);

// Shows the system's own warning box, when it has one, and returns once it has been closed.
// False when it has none or could not show it: the caller then writes the warning elsewhere.
bool ShowSystemWarningBox(const std::string& text, const std::string& caption, unsigned int style);

// Ends the process at once with code: no exit handlers, no destructors, no stdio flush.
[[noreturn]] void ExitProcessNow(int code);

// The absolute path of the file that holds the framework's code: the shared library when it is
// one, else the program. Empty when it cannot be told.
std::string FileOfThisCode();

}  // namespace qor_os
