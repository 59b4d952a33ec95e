// The agent's start before its listener: its two directories prepared and checked (the temporary
// directory, exported as "QorTemp", and the port-file directory, each opened once), the options
// that change the process applied, then the port-file directory claimed and cleared of what an
// agent that was killed left there. Owned by the host for the agent's life.
// Thread-safety: TarvoSetUpAgent runs once, on the host's thread, before any other thread exists.
#pragma once

#include <string>
#include <vector>

#include "TarvoAgentOptions.h"
#include "VelTarvoDirectoryHandle.h"

struct TarvoAgentSetUp {
  std::string tempDir;               // absolute
  std::string portFileDir;           // absolute
  std::vector<std::string> cleared;  // a line for each thing a killed agent left, now cleared
  // The two directories as they were checked, open for as long as this lives: the agent's
  // components that open them by their paths get these very handles (VelTarvoDirectoryHandle).
  VelTarvoDirectoryHandle tempDirectory;
  VelTarvoDirectoryHandle portFileDirectory;
};

// False with the reason in error when a directory is refused or cannot be made, an option cannot
// be applied, or another agent serves the port-file directory.
bool TarvoSetUpAgent(const TarvoAgentOptions& options, TarvoAgentSetUp& setUp, std::string& error);
