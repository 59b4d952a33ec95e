// Console lines: what the library prints on standard output for whoever watches the agent. The
// fixed text of a line is written as it stands; each value in it (a thread name, a path, a
// command name: texts that may come from outside) passes through the trace's masking and has its
// control characters escaped as a trace line's are, so a value can neither show a secret nor
// start a line of its own.
// Thread-safety: any thread; each call writes its text with one call and flushes it.
#pragma once

#include <string>

#include "QorUnicodeString.h"

// The value as a console line shows it: masked, control characters escaped ("\n", "\x01").
std::string VelTarvoConsoleValue(const QorUnicodeString& value);
// Writes text to standard output as it stands and flushes it (QorConsole.h: on a journal stream
// each line begins with the priority of an ordinary line).
void VelTarvoConsoleWrite(const std::string& text);
