// The command line of tarvo-agent: every flag, its default and its check. Parsing only; the host
// (TarvoAgentHost) acts on the result.
// Thread-safety: values and pure functions.
#pragma once

#include <string>

#include "TarvoFlags.h"

struct TarvoAgentOptions {
  std::string portFileDir;   // empty: the default private directory
  std::string portRangeMin;  // both empty: the listener's own range (2000 to 5000)
  std::string portRangeMax;
  std::string tempDir;  // empty: $QorTemp, else the default private directory
  std::string trace;    // empty: $TARVO_TRACE, else off
  std::string preLoginAnswer = "false";
  bool ruvSecondary = false;
  std::string doServicePortFile;  // empty: $TARVO_DO_SERVICE_PORT_FILE, else under QorTemp
};

using TarvoParseOutcome = TarvoFlagsOutcome;

// Parses argv (flags as "--flag VALUE" or "--flag=VALUE"). kError leaves a one-line reason.
TarvoParseOutcome TarvoParseAgentOptions(int argc, const char* const* argv,
                                         TarvoAgentOptions& options, std::string& error);

// The text of --help.
std::string TarvoAgentUsage();
