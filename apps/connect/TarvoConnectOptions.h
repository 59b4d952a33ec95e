// The command line of tarvo-connect. Parsing only; TarvoRunConnect acts on the result.
// Thread-safety: values and pure functions.
#pragma once

#include <chrono>
#include <string>

#include "TarvoFlags.h"
#include "tarvo/connect/Command.h"

struct TarvoConnectOptions {
  std::string portFileDir;            // empty: the agent's default port-file directory
  std::string cse = "tarvo-connect";  // the integration name written as "cse"
  std::chrono::milliseconds timeout{120 * 1000};
  bool raw = false;                       // also print the thin response
  bool keep = false;                      // keep the request directory
  std::string documentPath;               // --doc: send this command document as it is
  std::string launchDir;                  // --launch-separate: ask for a secondary listener there
  std::string cname;                      // the command (optional with --launch-separate)
  tarvo::connect::Attributes attributes;  // NAME=VALUE, in order
};

using TarvoConnectParse = TarvoFlagsOutcome;

TarvoConnectParse TarvoParseConnectOptions(int argc, const char* const* argv,
                                           TarvoConnectOptions& options, std::string& error);

std::string TarvoConnectUsage();
