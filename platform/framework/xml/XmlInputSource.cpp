// Input sources and the SAX2 factory that makes them.
#include "XmlInputSource.h"

#include <cstring>
#include <utility>

#include "QorCheck.h"
#include "QorFiles.h"
#include "XmlParser.h"

namespace qor_xml {
namespace {

// Makes input sources and gives a parse their bytes. The factory records a path or a text in a new
// source; a file is opened only when Read runs, which fills the caller's storage or returns a view
// of the source's own text. The free functions at the end hand out the factory by class id, and a
// source whose text is moved along instead of copied.
class XmlSax2Factory final : public QorBaseUnknown, public QorIXMLSAX2Factory {
 public:
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlSax2Factory, QorIXMLSAX2Factory>(this, iid, out);
  }

  // QorIXMLSAX2Factory
  HRESULT CreateInputSource(const QorUnicodeString& path, const QorUnicodeString& name,
                            QorIXMLInputSource_var& source) override {
    source.Clear();
    // A C string ends at its first NUL, so "a.xml\0b" could open "a.xml" instead of the path
    // given.
    if (path.IsEmpty() || path.view().find('\0') != std::string_view::npos) {
      QorSetLastError(E_INVALIDARG, "CreateInputSource: the path is empty or holds a NUL");
      return E_INVALIDARG;
    }
    source.Attach(new XmlInputSource(XmlInputSource::Kind::kFile, path, name));
    return S_OK;
  }
  HRESULT CreateInputSourceFromString(const QorUnicodeString& text, const QorUnicodeString& name,
                                      QorIXMLInputSource_var& source) override {
    source.Attach(new XmlInputSource(XmlInputSource::Kind::kText, text, name));
    return S_OK;
  }
};

}  // namespace

HRESULT XmlInputSource::Read(std::string& storage, std::string_view& bytes) const {
  if (kind_ == Kind::kText) {
    // This view points into the source itself, so it must not outlive the source; storage is left
    // as it was.
    bytes = content_.view();
    return S_OK;
  }
  if (kind_ == Kind::kTakenText) {
    // The atomic exchange gives false to one caller even when several threads read at once, so
    // only that caller moves taken_.
    if (read_.exchange(true)) return QorFail(E_FAIL, "the text was taken by an earlier parse");
    storage = std::move(taken_);
    // Set after the move, since the view has to point at the buffer storage now owns; changing
    // storage later invalidates it.
    bytes = storage;
    return S_OK;
  }
  // Never through a symbolic link at the last component: a document is read from where it
  // stands, or not at all.
  const HRESULT hr = QorReadFile(content_, kMaxDocumentBytes, storage, QorLinkAtPath::kRefuse);
  if (hr == QOR_E_FILE_TOO_LARGE) {
    return QorFail(
        E_FAIL, "the document is larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB");
  }
  if (FAILED(hr)) return E_FAIL;
  bytes = storage;
  return S_OK;
}

std::string XmlInputSource::Describe() const {
  if (kind_ == Kind::kText) return name_.str();
  return name_.str() + " (" + content_.str() + ")";
}

}  // namespace qor_xml

const QorCLSID CLSID_XML4C_SAX{"CLSID_XML4C_SAX"};

HRESULT QorCreateInputSourceTakingText(std::string text, const QorUnicodeString& name,
                                       QorIXMLInputSource_var& source) {
  source.Clear();
  source.Attach(new qor_xml::XmlInputSource(std::move(text), name));
  return S_OK;
}

HRESULT CreateQorIXMLSAX2Factory(QorIXMLSAX2Factory_var& factory, const QorCLSID& clsid) {
  factory.Clear();
  // The id is matched by the characters of its name, not by address, and null is ruled out first
  // because strcmp may not receive it. On a mismatch the handle stays empty.
  if (clsid.name == nullptr || std::strcmp(clsid.name, CLSID_XML4C_SAX.name) != 0) {
    return E_INVALIDARG;
  }
  factory.Attach(new qor_xml::XmlSax2Factory());
  return S_OK;
}
