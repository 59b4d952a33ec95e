// The replaceable warning box and process terminator, with their defaults. Portable code; the
// system's box and ending the process itself come from qor_os.
#include "QorOsServices.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "QorConsole.h"
#include "QorMutex.h"
#include "common/QorOs.h"

namespace {

struct Services {
  QorMutex mutex;
  QorWarningBoxHandler warningBox QOR_GUARDED_BY(mutex);  // empty: the default
  QorProcessTerminator terminator QOR_GUARDED_BY(mutex);  // empty: the default
};

Services& TheServices() {
  static Services* services = new Services;  // never destroyed: usable until the process ends
  return *services;
}

// The system's own box where it has one; else, or when it cannot be shown, one line on standard
// error: the caption, then the text with its line breaks made blanks.
void DefaultWarningBox(const QorUnicodeString& text, const QorUnicodeString& caption,
                       unsigned int style) {
  if (qor_os::ShowSystemWarningBox(text.str(), caption.str(), style)) return;
  std::string line = caption.str() + ": " + text.str();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  QorConsoleWrite(QorConsoleStream::kErr, QorConsolePriority::kWarning, line);
}

[[noreturn]] void DefaultTerminator(int exitCode) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  qor_os::ExitProcessNow(exitCode);
}

}  // namespace

void QorShowWarningBox(const QorUnicodeString& text, const QorUnicodeString& caption,
                       unsigned int style) {
  QorWarningBoxHandler handler;
  {
    Services& services = TheServices();
    QorMutexLock lock(services.mutex);
    handler = services.warningBox;
  }
  // Called outside the lock: a box blocks its thread until it is closed.
  if (handler) {
    handler(text, caption, style);
  } else {
    DefaultWarningBox(text, caption, style);
  }
}

void QorReturnLargeBlocksAtOnce() {
  qor_os::FixLargeBlockThreshold();
}

void QorTerminateCurrentProcess(int exitCode) {
  QorProcessTerminator terminator;
  {
    Services& services = TheServices();
    QorMutexLock lock(services.mutex);
    terminator = services.terminator;
  }
  if (terminator) {
    terminator(exitCode);
  } else {
    DefaultTerminator(exitCode);
  }
}

QorWarningBoxHandler QorSetWarningBoxHandler(QorWarningBoxHandler handler) {
  Services& services = TheServices();
  QorMutexLock lock(services.mutex);
  std::swap(services.warningBox, handler);
  return handler;
}

QorProcessTerminator QorSetProcessTerminator(QorProcessTerminator terminator) {
  Services& services = TheServices();
  QorMutexLock lock(services.mutex);
  std::swap(services.terminator, terminator);
  return terminator;
}
