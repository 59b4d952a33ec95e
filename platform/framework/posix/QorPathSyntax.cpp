// POSIX body of the path syntax (see common/QorPathSyntax.h): "/" separates, a leading "/" is
// the root, ":" separates the directories of a list.
#include "common/QorPathSyntax.h"

namespace qor_os {

const char* PathSeparators() {
  return "/";
}

std::size_t PathRootLength(std::string_view path) {
  return !path.empty() && path.front() == '/' ? 1 : 0;
}

char PathListSeparator() {
  return ':';
}

}  // namespace qor_os
