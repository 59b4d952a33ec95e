// tarvo-agent: the host process of the Tarvo client helper library.
#include <string>

#include "TarvoAgentHost.h"
#include "TarvoAgentOptions.h"
#include "TarvoFlags.h"
#include "TarvoProgramEntry.h"
#include "TarvoStopRequests.h"

int TarvoProgramMain(int argc, char** argv) {
  TarvoPrepareStopRequests();  // before any thread exists, so every thread inherits the mask
  TarvoAgentOptions options;
  std::string error;
  int status = 0;
  if (TarvoAnswerInsteadOfRun(TarvoParseAgentOptions(argc, argv, options, error), "tarvo-agent",
                              TarvoAgentUsage, error, status)) {
    return status;
  }
  return TarvoRunAgent(options);
}
