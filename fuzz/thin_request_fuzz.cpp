// Fuzzes the thin-request parse, VelTarvoClientUtils::ParseThinReqToBuildActualReqPath, with the
// library's DOM builder and SAX2 factory.
// Checks both ways against a parse of its own: the call succeeds exactly when the text (UTF-8, so
// without NUL bytes) is a document whose root carries a non-empty "dirname" and a "filename" that
// is one path component (not empty, no "/", not "." or ".."); then the directory is "dirname" and
// the path is the two joined, so the command document never lies outside the request directory. On
// failure both outputs are empty.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QorFiles.h"
#include "VelTarvoClientUtils.h"
#include "fuzz_xml.h"

namespace {

bool IsOneComponent(const QorUnicodeString& name) {
  return !name.IsEmpty() && name.view().find('/') == std::string_view::npos && name != "." &&
         name != "..";
}

// What the thin request names, by the rule above; false when it names nothing usable.
bool Expected(const QorUnicodeString& text, QorUnicodeString& dir, QorUnicodeString& path) {
  if (text.view().find('\0') != std::string_view::npos) return false;
  QorIDOMDocument_var document;
  if (tarvo_fuzz::ParseText(text, "TarvoThinRequest", document) < 0) return false;
  QorIDOMElement_var root = tarvo_fuzz::RootOf(document);
  QorUnicodeString file;
  FUZZ_CHECK(root->GetAttribute("dirname", dir) >= 0);
  FUZZ_CHECK(root->GetAttribute("filename", file) >= 0);
  if (dir.IsEmpty() || !IsOneComponent(file)) return false;
  QorUnicodeString* joined = nullptr;
  FUZZ_CHECK(QorMakePath(&dir, &file, &joined) >= 0 && joined != nullptr);
  path = *joined;
  delete joined;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QorUnicodeString text(std::string(reinterpret_cast<const char*>(data), size));
  QorUnicodeString path = "stale path";
  QorUnicodeString dir = "stale dir";
  const HRESULT hr = VelTarvoClientUtils::ParseThinReqToBuildActualReqPath(
      tarvo_fuzz::Xml().factory, tarvo_fuzz::Xml().builder, text, path, dir);

  QorUnicodeString expectedDir;
  QorUnicodeString expectedPath;
  const bool usable = Expected(text, expectedDir, expectedPath);
  if (hr < 0) {
    FUZZ_CHECK(!usable);
    FUZZ_CHECK(path.IsEmpty() && dir.IsEmpty());
    return 0;
  }
  FUZZ_CHECK(usable);
  FUZZ_CHECK(dir == expectedDir);
  FUZZ_CHECK(path == expectedPath);
  FUZZ_CHECK(tarvo_fuzz::IsValidUtf8(path.view()));
  // The reply names the document by splitting its path: that must give back the request's file.
  QorUnicodeString splitDir;
  QorUnicodeString splitFile;
  QorSplitPathEx(&path, splitDir, splitFile);
  FUZZ_CHECK(IsOneComponent(splitFile));
  return 0;
}
