// The XML parser of the framework: turns the bytes of one document into the framework's document
// tree with the framework's own reader, which never validates and never loads anything else.
// Owned by the DOM document builder (internal).
// Thread-safety: may be called from any thread; a parse keeps nothing from one document to the
// next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "QorResult.h"
#include "QorXMLFactory.h"
#include "XmlDocState.h"
#include "XmlScanner.h"

namespace qor_xml {

// The largest document and the most nodes (elements, attributes, text, comments, instructions)
// one parse accepts. A node of the tree takes 88 bytes (an attribute, once decoded, 24), so
// together they keep the tree of one parse to about 100 MiB beside its text, whatever the
// document's shape; a larger one is refused.
constexpr std::size_t kMaxDocumentBytes = kQorMaxXmlDocumentBytes;
constexpr std::size_t kMaxDocumentNodes = 1000000;

// Checks the size and the prolog (XmlPrologCheck.h), then reads the document with the framework's
// own reader (XmlScanner.h), converting it to UTF-8 first when it is in another encoding; the
// document keeps source (its tree points into it). S_OK and the document (what keep asks for of
// it), or E_FAIL and the reason as the last error ("line L, column C: ...").
HRESULT ParseDocument(std::string source, XmlDocRef& document, XmlKeep keep = XmlKeep::kAll);

}  // namespace qor_xml
