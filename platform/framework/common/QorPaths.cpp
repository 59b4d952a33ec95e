// Joining and splitting paths with "/". Portable code.
#include "QorFiles.h"

#include <string>

// Joins a directory and a file name with a single "/" and splits a path at its last one. Joining
// drops the slashes that lead the file part, so "a/" and "//b" give "a/b", but an empty directory
// returns the file part untouched. The HRESULT functions set their outputs before they check the
// remaining arguments.
QorUnicodeString QorJoinPath(const QorUnicodeString& dir, const QorUnicodeString& file) {
  const std::string& head = dir.str();
  const std::string& tail = file.str();
  if (head.empty()) return file;
  const size_t tailFrom = tail.find_first_not_of('/');
  std::string joined;
  joined.reserve(head.size() + 1 + tail.size());
  joined = head;
  if (joined.back() != '/') joined += '/';
  if (tailFrom != std::string::npos) joined.append(tail, tailFrom, std::string::npos);
  return QorUnicodeString(std::move(joined));
}

HRESULT QorMakePath(const QorUnicodeString* dir, const QorUnicodeString* file,
                    QorUnicodeString** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // *out is already null here, so a failed call leaves no stale pointer; on success the caller
  // owns the new string.
  if (dir == nullptr || file == nullptr) return E_INVALIDARG;
  *out = new QorUnicodeString(QorJoinPath(*dir, *file));
  return S_OK;
}

HRESULT QorSplitPathEx(const QorUnicodeString* path, QorUnicodeString& dir,
                       QorUnicodeString& file) {
  dir = "";
  file = "";
  if (path == nullptr) return E_INVALIDARG;
  const std::string& text = path->str();
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) {
    file = QorUnicodeString(text);
    return S_OK;
  }
  // The root keeps its "/": an empty directory part would mean "no directory".
  dir = QorUnicodeString(slash == 0 ? std::string("/") : text.substr(0, slash));
  // For "a/b/" this is empty, with "a/b" as the directory.
  file = QorUnicodeString(text.substr(slash + 1));
  return S_OK;
}
