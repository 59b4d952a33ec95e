// The XML parser of the framework: turns the bytes of one document into a document state, with a
// Xerces-C parser of its own for each parse that never validates and never loads anything else.
// Owned by the DOM document builder (internal).
// Thread-safety: may be called from any thread; each parse has a parser of its own.
#pragma once

#include <string>
#include <string_view>

#include "QorResult.h"
#include "XmlDocState.h"

namespace qor_xml {

// Checks the prolog (XmlPrologCheck.h), then parses. S_OK and the document, or E_FAIL and the
// reason ("line L, column C: ...").
HRESULT ParseDocument(std::string_view bytes, XmlDocRef& document, std::string& error);

// The parse without the prolog check, for tests of the parser's own refusal of a document type
// declaration.
HRESULT ParseWithoutPrologCheck(std::string_view bytes, XmlDocRef& document, std::string& error);

}  // namespace qor_xml
