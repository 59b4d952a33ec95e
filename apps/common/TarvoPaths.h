// The paths of the programs' directories as the system spells and resolves them: what is
// absolute, the directory above, the working directory, links above the last component, and
// whether this user may write in a directory. One body per operating system, in the leaf (posix/,
// win32/). Each failure's reason is the system's own words.
// Thread-safety: any thread (the working directory is the process's: read, never changed).
#pragma once

#include <string>

// Whether path is absolute ("/..." on POSIX; "C:\...", "\\server\share\..." on Windows).
bool TarvoIsAbsolutePath(const std::string& path);

// The directory above the absolute dir; empty when dir is at the top (the root is never made).
std::string TarvoParentDirectory(const std::string& dir);

// Whether something is at path (links followed).
bool TarvoPathExists(const std::string& path);
// Whether nothing at all is at path (a link counts as itself, even when it leads nowhere).
bool TarvoNothingAt(const std::string& path);

// dir without separators at its end ("dir/" names dir); a root keeps its own.
void TarvoDropEndSeparators(std::string& dir);

// dir made absolute (a relative one against the working directory), without separators at its
// end (TarvoDropEndSeparators). False with the reason in why.
bool TarvoAbsolutePath(const std::string& dir, std::string& absolute, std::string& why);

// The absolute dir with the directories above it resolved; the last component itself (which the
// directory rule refuses when it is a link) is kept as it is. False with the reason in why.
bool TarvoResolveAbove(const std::string& dir, std::string& resolved, std::string& why);

// Whether this user may add entries to the directory dir and enter it. False with the reason in
// why.
bool TarvoMayWriteIn(const std::string& dir, std::string& why);
