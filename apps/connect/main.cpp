// tarvo-connect: a connector on the command line for a running tarvo-agent.
#include <string>

#include "TarvoConnect.h"
#include "TarvoConnectOptions.h"
#include "TarvoFlags.h"
#include "TarvoProgramEntry.h"

int TarvoProgramMain(int argc, char** argv) {
  TarvoConnectOptions options;
  std::string error;
  int status = 0;
  if (TarvoAnswerInsteadOfRun(TarvoParseConnectOptions(argc, argv, options, error), "tarvo-connect",
                              TarvoConnectUsage, error, status)) {
    return status;
  }
  return TarvoRunConnect(options);
}
