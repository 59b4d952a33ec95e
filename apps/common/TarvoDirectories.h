// Where tarvo-agent and tarvo-connect keep their files by default: the port-file directory
// ($XDG_RUNTIME_DIR/tarvo, else ~/.tarvo/run) and the temporary directory (~/.tarvo/tmp); on
// Windows %LOCALAPPDATA%\Tarvo\run and %LOCALAPPDATA%\Tarvo\tmp. The
// agent's checks of its own directories are in apps/agent/TarvoAgentDirectories.h.
// Thread-safety: all functions may be called from any thread (they only read the environment).
#pragma once

#include <string>

// The default port-file directory: "$XDG_RUNTIME_DIR/tarvo" when XDG_RUNTIME_DIR names an absolute
// path, else "<home>/.tarvo/run". Empty when no home directory is known.
std::string TarvoDefaultPortFileDir();
// The default temporary directory ("QorTemp"): "<home>/.tarvo/tmp". Empty without a home.
std::string TarvoDefaultTempDir();
// The environment variable that the defaults come from when they are empty, for advice ("HOME";
// "LOCALAPPDATA" on Windows).
const char* TarvoDefaultsVariable();

// For a directory named on the command line: made (0700) when missing (its parent is not made),
// then held to the agent's one rule for directories (refused when it is a symbolic link, belongs
// to another user, or the group or others may write to it), and this user must be able to write
// to it. False with a reason in error otherwise. On success dir becomes its absolute form, so
// paths built on it mean the same to every process.
bool TarvoEnsureUsableDirectory(std::string& dir, std::string& error);
