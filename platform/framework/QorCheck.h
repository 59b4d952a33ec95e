// Check-failure reports and the framework's last error.
// Thread-safety: all functions may be called from any thread; the last error is per thread.
#pragma once

#include "QorResult.h"

// Writes one line (the check, file and line) to standard error and returns.
void QorSysCheckFailure(const char* check, const char* text1, const char* text2, const char* text3,
                        const char* file, int line);
// Writes the same line and aborts the process.
[[noreturn]] void QorFatalError(const char* check, const char* text1, const char* text2,
                                const char* text3, const char* file, int line);

// The reason of the calling thread's last framework failure (parse errors, file errors), and the
// code it came with. Empty text when none.
void QorSetLastError(HRESULT code, const char* text);
const char* QorGetLastErrorText();
HRESULT QorGetLastErrorCode();
