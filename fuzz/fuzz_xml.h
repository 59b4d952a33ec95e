// The XML objects the fuzz targets share: one DOM builder and one SAX2 factory per process, made
// as the library makes its own (CLSID_XML4C_DOM, CLSID_XML4C_SAX), and the parse the library does
// of a text (no validation, no resolver, no error handler), and the root element of what it gives.
// Thread-safety: single-threaded fuzz targets.
#pragma once

#include "QorXMLFactory.h"
#include "VelTarvoXmlOptions.h"
#include "fuzz_check.h"

namespace tarvo_fuzz {

struct XmlKit {
  QorIXMLDOMDocumentBuilder_var builder;
  QorIXMLSAX2Factory_var factory;
};

inline XmlKit& Xml() {
  static XmlKit kit = [] {
    XmlKit made;
    FUZZ_CHECK(CreateQorIXMLDOMDocumentBuilder(made.builder, CLSID_XML4C_DOM) >= 0);
    FUZZ_CHECK(CreateQorIXMLSAX2Factory(made.factory, CLSID_XML4C_SAX) >= 0);
    return made;
  }();
  return kit;
}

// Parses text the way the library parses an in-memory text; checks that a success gives a
// document and a failure none.
inline HRESULT ParseText(const QorUnicodeString& text, const char* sourceName,
                         QorIDOMDocument_var& document) {
  QorIXMLInputSource_var source;
  FUZZ_CHECK(Xml().factory->CreateInputSourceFromString(text, sourceName, source) >= 0);
  FUZZ_CHECK(source != nullptr);
  const auto& options = veltarvo::ParseWithoutValidation();
  const HRESULT hr = Xml().builder->Parse(source, document, options.names, options.values,
                                          QorIXMLEntityResolver_var(), QorIXMLErrorHandler_var());
  FUZZ_CHECK((hr >= 0) == (document != nullptr));
  return hr;
}

// The root element of a parsed document, which every parsed document has.
inline QorIDOMElement_var RootOf(QorIDOMDocument_var& document) {
  QorIDOMElement_var root;
  FUZZ_CHECK(document->GetDocumentElement(root) >= 0 && root != nullptr);
  return root;
}

}  // namespace tarvo_fuzz
