// The agent's own directories, its port-file directory and "QorTemp": made 0700 when missing, then
// held to the agent's one rule for directories (VelTarvoSystemUtils::CheckOwnDirectory): refused
// when it is a symbolic link, belongs to another user, or the group or others may write to it.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <string>

// For a default directory (TarvoDefaultPortFileDir, TarvoDefaultTempDir): dir must be absolute;
// it is made, and its parent when that is missing too. False with a reason in error otherwise.
bool TarvoEnsureOwnDirectory(const std::string& dir, std::string& error);

// For a directory named on the command line or in the environment: made when missing (its parent
// is not made), held to the same rule, and this user must be able to write to it. On success dir
// becomes its absolute form, so paths built on it mean the same to every process. False with a
// reason in error otherwise.
bool TarvoEnsureNamedOwnDirectory(std::string& dir, std::string& error);
