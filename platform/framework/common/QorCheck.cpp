// Check-failure reports and the per-thread last error. Portable code.
#include "QorCheck.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct LastError {
  HRESULT code = S_OK;
  std::string text;
};

LastError& ThisThreadsLastError() {
  thread_local LastError error;
  return error;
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
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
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
  LastError& error = ThisThreadsLastError();
  error.code = code;
  error.text = OrEmpty(text);
}

const char* QorGetLastErrorText() {
  return ThisThreadsLastError().text.c_str();
}

HRESULT QorGetLastErrorCode() {
  return ThisThreadsLastError().code;
}

HRESULT QorFail(HRESULT code, const std::string& text) {
  QorSetLastError(code, text.c_str());
  return code;
}
