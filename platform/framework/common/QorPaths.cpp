// Joining and splitting paths with the system's separators (common/QorPathSyntax.h). Portable
// code.
#include "QorFiles.h"

#include <string>
#include <string_view>

#include "common/QorPathSyntax.h"

// An empty dir returns file untouched, leading separators included. Otherwise those are dropped
// and one separator is ensured between the parts: "/usr" and "/lib" give "/usr/lib". An empty file
// leaves the result ending in a separator.
QorUnicodeString QorJoinPath(const QorUnicodeString& dir, const QorUnicodeString& file) {
  const std::string& head = dir.str();
  const std::string& tail = file.str();
  if (head.empty()) return file;
  const std::string_view separators = qor_os::PathSeparators();
  const size_t tailFrom = tail.find_first_not_of(separators);
  std::string joined;
  joined.reserve(head.size() + 1 + tail.size());
  joined = head;
  if (separators.find(joined.back()) == std::string_view::npos) joined += separators[0];
  if (tailFrom != std::string::npos) joined.append(tail, tailFrom, std::string::npos);
  return QorUnicodeString(std::move(joined));
}

HRESULT QorMakePath(const QorUnicodeString* dir, const QorUnicodeString* file,
                    QorUnicodeString** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // out is already null here, so a failed call leaves no stale pointer; on success the caller owns
  // the new string.
  if (dir == nullptr || file == nullptr) return E_INVALIDARG;
  *out = new QorUnicodeString(QorJoinPath(*dir, *file));
  return S_OK;
}

HRESULT QorSplitPathEx(const QorUnicodeString* path, QorUnicodeString& dir,
                       QorUnicodeString& file) {
  // Both outputs are emptied before path is read, so path must not point to either.
  dir = "";
  file = "";
  if (path == nullptr) return E_INVALIDARG;
  const std::string& text = path->str();
  size_t separator = text.find_last_of(qor_os::PathSeparators());
  if (separator == std::string::npos) {
    file = QorUnicodeString(text);
    return S_OK;
  }
  // The root keeps its separator: an empty directory part would mean "no directory".
  const size_t root = qor_os::PathRootLength(text);
  // "/etc" has its separator at 0, inside the root of length 1, so dir is "/"; "/usr/lib" has it
  // at 4, so dir is "/usr".
  dir = QorUnicodeString(separator < root ? text.substr(0, root) : text.substr(0, separator));
  file = QorUnicodeString(text.substr(separator + 1));
  return S_OK;
}
