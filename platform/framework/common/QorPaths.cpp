// Joining and splitting paths with "/". Portable code.
#include "QorFiles.h"

#include <string>

HRESULT QorMakePath(const QorUnicodeString* dir, const QorUnicodeString* file,
                    QorUnicodeString** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (dir == nullptr || file == nullptr) return E_INVALIDARG;
  const std::string& head = dir->str();
  std::string tail = file->str();
  if (head.empty()) {
    *out = new QorUnicodeString(std::move(tail));
    return S_OK;
  }
  size_t tailFrom = tail.find_first_not_of('/');
  tail.erase(0, tailFrom == std::string::npos ? tail.size() : tailFrom);
  std::string joined = head;
  if (joined.back() != '/') joined += '/';
  joined += tail;
  *out = new QorUnicodeString(std::move(joined));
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
  file = QorUnicodeString(text.substr(slash + 1));
  return S_OK;
}
