// Check-failure reports and the framework's last error.
// Thread-safety: all functions may be called from any thread; the last error is per thread.
#pragma once

#include <string>

#include "QorResult.h"

// Writes one line (the check, file and line) to standard error and returns.
void QorSysCheckFailure(const char* check, const char* text1, const char* text2, const char* text3,
                        const char* file, int line);
// Writes the same line and aborts the process.
[[noreturn]] void QorFatalError(const char* check, const char* text1, const char* text2,
                                const char* text3, const char* file, int line);

// The reason of the calling thread's last framework failure (parse errors, file errors), and the
// code it came with. Empty text when none. This is how every platform call tells why it failed
// (docs/architecture.md, "Failing a call"): the function that finds the failure sets it, a success
// leaves it as it was.
void QorSetLastError(HRESULT code, const char* text);
const char* QorGetLastErrorText();
HRESULT QorGetLastErrorCode();

// Sets the last error and returns code, for `return QorFail(E_FAIL, "cannot ...");`.
HRESULT QorFail(HRESULT code, const std::string& text);

// Keeps the calling thread's last error as it was when the scope began: work that a failure and
// its report may enclose (writing a trace line, say) never changes the reason reported.
class QorKeepLastError {
 public:
  QorKeepLastError() : code_(QorGetLastErrorCode()), text_(QorGetLastErrorText()) {}
  ~QorKeepLastError() { QorSetLastError(code_, text_.c_str()); }
  QorKeepLastError(const QorKeepLastError&) = delete;
  QorKeepLastError& operator=(const QorKeepLastError&) = delete;

 private:
  HRESULT code_;
  std::string text_;
};
