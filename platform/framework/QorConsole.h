// Console lines: what a process writes on its standard output and standard error for whoever
// watches it. Under systemd a stream may go to the journal: $JOURNAL_STREAM then names it
// ("device:inode"), and each line written to that stream begins with its syslog priority ("<3>"),
// so that the journal files it by severity (`journalctl -p err` shows the failures). On any other
// stream the text is written as it stands. Which streams go to the journal is decided at the
// first write to each, by comparing the stream's own device and inode with the variable, so a
// stream that was redirected since systemd started the process is written as it stands.
// Thread-safety: any thread; each call writes its whole text and flushes it, in turn with the
// other writes to the same stream; a child forked meanwhile writes as well.
#pragma once

#include <string>

enum class QorConsoleStream { kOut, kErr };

// The syslog priorities that console lines carry.
enum class QorConsolePriority {
  kError = 3,    // a failure: what was asked cannot be done
  kWarning = 4,  // something went wrong that the process carries on without
  kInfo = 6,     // what the process does
  kDebug = 7,    // trace lines
};

// Writes text to the stream and flushes it; on a journal stream each line that begins in text
// begins with the priority's prefix. A text may hold several lines, or end in the middle of one
// (the next write goes on with it, without a prefix).
void QorConsoleWrite(QorConsoleStream stream, QorConsolePriority priority, const std::string& text);
