// How paths are written on this system: the characters that separate their components, the root
// they may start with, and the separator of a list of directories. One body per operating system,
// in its leaf (posix/QorPathSyntax.cpp). Internal to the framework: not installed.
// Thread-safety: constant answers; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qor_os {

// The characters that end a path component; the first is the one the system joins with.
const char* PathSeparators();
// How many leading characters of path are its root, which keeps its separator when the path is
// split ("/" of "/etc"); 0 for a relative path.
std::size_t PathRootLength(std::string_view path);
// The character between the directories of a search list such as QOR_MSG_PATH.
char PathListSeparator();

}  // namespace qor_os
