// tarvo-connect: a connector on the command line for a running tarvo-agent.
#include <cstdio>
#include <string>

#include "TarvoConnect.h"
#include "TarvoConnectOptions.h"

int main(int argc, char** argv) {
  TarvoConnectOptions options;
  std::string error;
  switch (TarvoParseConnectOptions(argc, argv, options, error)) {
    case TarvoConnectParse::kHelp:
      std::fputs(TarvoConnectUsage().c_str(), stdout);
      return 0;
    case TarvoConnectParse::kError:
      std::fprintf(stderr, "tarvo-connect: %s\n", error.c_str());
      return 2;
    case TarvoConnectParse::kRun:
      break;
  }
  return TarvoRunConnect(options);
}
