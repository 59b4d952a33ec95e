// tarvo-agent: the host process of the Tarvo client helper library.
#include <cstdio>
#include <string>

#include "TarvoAgentHost.h"
#include "TarvoAgentOptions.h"

int main(int argc, char** argv) {
  TarvoPrepareSignals();  // before any thread exists, so every thread inherits the mask
  TarvoAgentOptions options;
  std::string error;
  switch (TarvoParseAgentOptions(argc, argv, options, error)) {
    case TarvoParseOutcome::kHelp:
      std::fputs(TarvoAgentUsage().c_str(), stdout);
      return 0;
    case TarvoParseOutcome::kError:
      std::fprintf(stderr, "tarvo-agent: %s\n", error.c_str());
      return 2;
    case TarvoParseOutcome::kRun:
      break;
  }
  return TarvoRunAgent(options);
}
