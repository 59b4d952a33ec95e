// Console lines: values masked and escaped by the trace's own steps, written to standard output.
// Portable code.
#include "VelTarvoConsole.h"

#include <cstdio>

#include "VelTarvoTraceInternal.h"

std::string VelTarvoConsoleValue(const QorUnicodeString& value) {
  std::string text = value.str();
  veltarvo_trace::MaskInPlace(text);
  veltarvo_trace::EscapeControls(text);
  return text;
}

void VelTarvoConsoleWrite(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
