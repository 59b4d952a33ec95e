// Where tarvo-agent and tarvo-connect keep their files by default, and the checks that make a
// directory safe to use: the port-file directory ($XDG_RUNTIME_DIR/tarvo, else ~/.tarvo/run) and
// the temporary directory (~/.tarvo/tmp), both private to the user.
// Thread-safety: all functions may be called from any thread (they only read the environment).
#pragma once

#include <string>

// The default port-file directory: "$XDG_RUNTIME_DIR/tarvo" when XDG_RUNTIME_DIR names an absolute
// path, else "<home>/.tarvo/run". Empty when no home directory is known.
std::string TarvoDefaultPortFileDir();
// The default temporary directory ("QorTemp"): "<home>/.tarvo/tmp". Empty without a home.
std::string TarvoDefaultTempDir();

// Makes dir (mode 0700, and its parent when that is missing too) unless it exists, then checks
// it: a real directory (not a symbolic link), owned by this user, not open to the group or others.
// False with a reason in error otherwise.
bool TarvoEnsurePrivateDirectory(const std::string& dir, std::string& error);

// For a directory named on the command line: made (0700) when missing, then it must be a directory
// that this user can write to. False with a reason in error otherwise. On success dir becomes
// its absolute form, so paths built on it mean the same to every process.
bool TarvoEnsureUsableDirectory(std::string& dir, std::string& error);

// For a directory of the agent's own named on the command line or in the environment: made
// (0700) when missing (its parent is not made), then held to the same checks as a default
// (TarvoEnsurePrivateDirectory), and this user must be able to write to it. False with a reason in
// error otherwise. On success dir becomes its absolute form.
bool TarvoEnsureNamedPrivateDirectory(std::string& dir, std::string& error);
