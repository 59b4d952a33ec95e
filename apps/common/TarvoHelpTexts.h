// The parts of the programs' --help texts that name what differs between systems (how the agent
// is stopped, the default directories, the directory rule), as whole lines. One body per system,
// in the leaf (posix/, win32/).
// Thread-safety: constant texts; any thread.
#pragma once

struct TarvoHelpTexts {
  const char* agentRuns;           // what the agent does and what stops it
  const char* agentPortFileDir;    // below "--port-file-dir DIR": its default and rule
  const char* agentTempDir;        // "--temp-dir DIR" and its default
  const char* agentTrace;          // below "--trace ...": its default
  const char* agentDoServiceFile;  // below "--do-service-port-file PATH": its default
  const char* connectPortFileDir;  // tarvo-connect's "--port-file-dir DIR" with its default
  const char* connectLaunchDir;    // below "--launch-separate DIR": the rule it is held to
  const char* connectRequestBase;  // where request directories are made, to the paragraph's end
};

const TarvoHelpTexts& TarvoSystemHelpTexts();
