// The writer of the XML services: a document as UTF-8 text (attributes in their recorded order,
// markup escaped), and the text written to a new file.
// Owned by the DOM document builder (internal).
// Thread-safety: as the document written (one thread at a time); files may be written from any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "QorResult.h"
#include "XmlDocState.h"

namespace qor_xml {

// The document as UTF-8; with declaration, it begins with an XML declaration naming UTF-8 and a
// line feed.
std::string SerializeDocument(XmlDocState& state, bool declaration);

// Writes content as a new file at path (0600): a temporary file beside it, renamed over path, so
// that a symbolic link at path is replaced, never followed, and readers never see half a file.
// E_FAIL, with the reason, when it cannot be written; the temporary file is then removed.
HRESULT WriteNewFile(const std::string& path, std::string_view content, std::string& error);

}  // namespace qor_xml
