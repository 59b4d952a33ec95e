// The agent's own directories, its port-file directory and "QorTemp": made 0700 when missing, then
// opened once and held to the agent's rule for its own directories (VelTarvoDirectoryHandle,
// Kind::kOwn): refused when it is a symbolic link, belongs to another user, or the group or others
// may write to it, and when another user may write to the directory above it (unless that is
// sticky, as /tmp is). The agent works in each through the handle opened here, for its whole life.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <string>

#include "VelTarvoDirectoryHandle.h"

// For a default directory (TarvoDefaultPortFileDir, TarvoDefaultTempDir): dir must be absolute;
// it is made, and its parent when that is missing too. False with a reason in error otherwise.
bool TarvoEnsureOwnDirectory(const std::string& dir, VelTarvoDirectoryHandle& opened,
                             std::string& error);

// For a directory named on the command line or in the environment: made when missing (its parent
// is not made), held to the same rule, and this user must be able to write to it. On success dir
// becomes its absolute form (the directories above it resolved), so paths built on it mean the
// same to every process. False with a reason in error otherwise.
bool TarvoEnsureNamedOwnDirectory(std::string& dir, VelTarvoDirectoryHandle& opened,
                                  std::string& error);
