// The writer of the XML services: a document as UTF-8 text (attributes in their recorded order,
// markup escaped). WriteToFile puts the text into its file with QorReplaceFile.
// Owned by the DOM document builder (internal).
// Thread-safety: as the document written (one thread at a time).
#pragma once

#include <string>

#include "XmlDocState.h"

namespace qor_xml {

// The document as UTF-8; with declaration, it begins with an XML declaration naming UTF-8 and a
// line feed.
std::string SerializeDocument(XmlDocState& state, bool declaration);

}  // namespace qor_xml
