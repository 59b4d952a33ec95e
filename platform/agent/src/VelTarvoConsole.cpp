// Console lines: values masked and escaped by the trace's own steps, written to standard output
// as the framework's console writes lines (in the journal's form where it goes to the journal).
// Portable code.
#include "VelTarvoConsole.h"

#include "QorConsole.h"
#include "VelTarvoTraceInternal.h"

std::string VelTarvoConsoleValue(const QorUnicodeString& value) {
  std::string text = value.str();
  veltarvo_trace::MaskInPlace(text);
  veltarvo_trace::EscapeControls(text);
  return text;
}

void VelTarvoConsoleWrite(const std::string& text) {
  QorConsoleWrite(QorConsoleStream::kOut, QorConsolePriority::kInfo, text);
}
