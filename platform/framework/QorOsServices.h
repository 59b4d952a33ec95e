// Operating-system services that the agent takes from its desktop: the modal warning box and
// ending the current process at once. A host or a test replaces either.
// Thread-safety: the setters are meant for start-up; the services may be called from any thread.
#pragma once

#include <functional>

#include "QorUnicodeString.h"

// Style bits of the warning box.
constexpr unsigned int kQorBoxOk = 0x0;
constexpr unsigned int kQorBoxIconWarning = 0x30;

using QorWarningBoxHandler = std::function<void(
    const QorUnicodeString& text, const QorUnicodeString& caption, unsigned int style)>;
using QorProcessTerminator = std::function<void(int exitCode)>;

// Shows the box and returns once it has been closed. The default writes one line on standard
// error and returns.
void QorShowWarningBox(const QorUnicodeString& text, const QorUnicodeString& caption,
                       unsigned int style);
// Ends the current process at once with exitCode. The default flushes standard output and standard
// error and calls _exit. Returns only when a replacement returns.
void QorTerminateCurrentProcess(int exitCode);

// Makes the process's memory allocator give every large freed block back to the system at once.
// By default it keeps a large block for reuse once one of that size has been freed, so a process
// that served one large request holds its memory while idle. A host calls it once at start-up;
// it applies to the whole process.
void QorReturnLargeBlocksAtOnce();

// An empty function restores the default. Each returns the previous handler.
QorWarningBoxHandler QorSetWarningBoxHandler(QorWarningBoxHandler handler);
QorProcessTerminator QorSetProcessTerminator(QorProcessTerminator terminator);
