// Windows body of the path syntax (see common/QorPathSyntax.h): "\" separates, and "/" too, as
// the system takes both; a root is a drive ("C:\", or "C:" alone), a share ("\\server\share\") or
// the current drive's ("\"); ";" separates the directories of a list, since ":" follows a drive
// letter.
#include "common/QorPathSyntax.h"

namespace qor_os {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

const char* PathSeparators() {
  return "\\/";
}

std::size_t PathRootLength(std::string_view path) {
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\ : the server's name and the share's, each ended by a separator.
    std::size_t at = 2;
    for (int part = 0; part < 2; ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

char PathListSeparator() {
  return ';';
}

}  // namespace qor_os
