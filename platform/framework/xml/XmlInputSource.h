// The input sources of the SAX2 factory: a named document held as a file path (read when parsed)
// or as a copy of a text, and a text that its one parse takes. Owned through
// QorIXMLInputSource_var handles.
// Thread-safety: immutable once made (but for the taken text, which one parse alone gets); one
// source may be parsed on several threads at once.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "QorXMLFactory.h"

namespace qor_xml {

class XmlInputSource final : public QorBaseUnknown, public QorIXMLInputSource {
 public:
  enum class Kind { kFile, kText, kTakenText };
  XmlInputSource(Kind kind, const QorUnicodeString& pathOrText, const QorUnicodeString& name)
      : kind_(kind), content_(pathOrText), name_(name) {}
  // kTakenText: text goes to the first Read.
  XmlInputSource(std::string text, const QorUnicodeString& name)
      : kind_(Kind::kTakenText), name_(name), taken_(std::move(text)) {}

  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlInputSource, QorIXMLInputSource>(this, iid, out);
  }

  // QorIXMLInputSource
  const QorUnicodeString& GetName() override { return name_; }

  // The document's bytes: a view of the text, or of storage after reading the file or taking the
  // text. E_FAIL, with the reason as the last error, when the file cannot be read or holds more
  // than a document may, or the text was taken already.
  HRESULT Read(std::string& storage, std::string_view& bytes) const;
  // The name and, for a file, its path, for messages.
  std::string Describe() const;

 private:
  Kind kind_;
  QorUnicodeString content_;  // the path or the text
  QorUnicodeString name_;
  mutable std::string taken_;              // kTakenText, until the first Read
  mutable std::atomic<bool> read_{false};  // kTakenText: taken_ is gone
};

}  // namespace qor_xml
