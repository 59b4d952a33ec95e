// Check-failure reports and the per-thread last error. Portable code.
#include "QorCheck.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QorConsole.h"

namespace {

struct LastError {
  HRESULT code = S_OK;
  std::string text;
};

// The error lives behind a plain thread_local pointer, whose storage outlives the thread's
// objects: the main thread's exit handlers (a trace sink's last flush) still keep and restore the
// last error after its thread_local objects have been destroyed. From then on there is none.
thread_local LastError* tLastError = nullptr;
thread_local bool tLastErrorGone = false;

struct LastErrorOwner {
  ~LastErrorOwner() {
    delete tLastError;
    tLastError = nullptr;
    tLastErrorGone = true;
  }
};

LastError* ThisThreadsLastError() {
  if (tLastError == nullptr && !tLastErrorGone) {
    thread_local LastErrorOwner owner;  // frees the error with the thread
    tLastError = new LastError;
  }
  return tLastError;
}

const char* OrEmpty(const char* text) {
  return text ? text : "";
}

// One whole line, written with a single call so that lines of distinct threads do not mix.
void ReportCheck(const char* kind, const char* check, const char* text1, const char* text2,
                 const char* text3, const char* file, int line) {
  std::string report = std::string(kind) + ": " + OrEmpty(check);
  for (const char* extra : {text1, text2, text3}) {
    if (extra != nullptr && *extra != '\0') report += std::string(" ") + extra;
  }
  report += std::string(" (") + OrEmpty(file) + ":" + std::to_string(line) + ")\n";
  QorConsoleWrite(QorConsoleStream::kErr, QorConsolePriority::kError, report);
}

}  // namespace

void QorSysCheckFailure(const char* check, const char* text1, const char* text2, const char* text3,
                        const char* file, int line) {
  ReportCheck("check failed", check, text1, text2, text3, file, line);
}

void QorFatalError(const char* check, const char* text1, const char* text2, const char* text3,
                   const char* file, int line) {
  ReportCheck("fatal error", check, text1, text2, text3, file, line);
  std::abort();
}

void QorSetLastError(HRESULT code, const char* text) {
  LastError* error = ThisThreadsLastError();
  if (error == nullptr) return;
  error->code = code;
  error->text = OrEmpty(text);
}

const char* QorGetLastErrorText() {
  const LastError* error = ThisThreadsLastError();
  return error != nullptr ? error->text.c_str() : "";
}

HRESULT QorGetLastErrorCode() {
  const LastError* error = ThisThreadsLastError();
  return error != nullptr ? error->code : S_OK;
}

HRESULT QorFail(HRESULT code, const std::string& text) {
  QorSetLastError(code, text.c_str());
  return code;
}
