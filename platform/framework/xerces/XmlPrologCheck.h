// The check that a document's prolog (everything before its root element) holds only the XML
// declaration, processing instructions, comments and blanks: a document type declaration is
// refused before Xerces-C reads any of it.
// Owned by the XML parser of the framework (internal); pure function over bytes.
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace qor_xml {

// True when the document may be handed to the parser. False, with the reason, for a document
// type declaration (DOCTYPE), for other markup or text that may not stand before the root element,
// and for EBCDIC documents (whose prolog this check cannot read). The encoding is sensed from the
// first bytes the way Xerces-C senses it (byte order marks, "<?xml" in UTF-16 or UCS-4).
bool CheckProlog(std::string_view bytes, std::string& reason);

}  // namespace qor_xml
