// The Xerces-C reader that the tests and the XML fuzz target hold the framework's own reader up
// against: Xerces-C's well-formedness scanner reads a document into the framework's document tree,
// kept as the framework's reader keeps it, so the two trees can be compared node for node.
// Not part of the product: the agent reads every document with its own reader.
// Thread-safety: each call stands alone (a parser of its own for every parse).
#pragma once

#include <string>

#include "QorResult.h"
#include "xml/XmlDocState.h"

namespace test_support {

// S_OK and the document, or E_FAIL and the reason as the last error ("line L, column C: ..."). No
// size or prolog check in front; a document type declaration's content is never read (no entity is
// declared, nothing external is loaded), so a reference to a declared entity fails.
HRESULT ParseWithXerces(const std::string& source, qor_xml::XmlDocRef& document);

}  // namespace test_support
