// The input sources of the SAX2 factory: a named document held as a file path (read when parsed)
// or as a copy of a text. Owned through QorIXMLInputSource_var handles.
// Thread-safety: immutable once made; one source may be parsed on several threads at once.
#pragma once

#include <string>
#include <string_view>

#include "QorXMLFactory.h"

namespace qor_xml {

class XmlInputSource final : public QorBaseUnknown, public QorIXMLInputSource {
 public:
  enum class Kind { kFile, kText };
  XmlInputSource(Kind kind, const QorUnicodeString& pathOrText, const QorUnicodeString& name)
      : kind_(kind), content_(pathOrText), name_(name) {}

  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlInputSource, QorIXMLInputSource>(this, iid, out);
  }

  // QorIXMLInputSource
  const QorUnicodeString& GetName() override { return name_; }

  // The document's bytes: a view of the text, or of storage after reading the file. E_FAIL, with
  // the reason as the last error, when the file cannot be read or holds more than a document may.
  HRESULT Read(std::string& storage, std::string_view& bytes) const;
  // The name and, for a file, its path, for messages.
  std::string Describe() const;

 private:
  Kind kind_;
  QorUnicodeString content_;  // the path or the text
  QorUnicodeString name_;
};

}  // namespace qor_xml
