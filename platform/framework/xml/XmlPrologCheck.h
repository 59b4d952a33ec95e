// The check that a document's prolog (everything before its root element) holds only the XML
// declaration, processing instructions, comments and blanks: a document type declaration is
// refused before Xerces-C reads any of it.
// Owned by the XML parser of the framework (internal); a function of the bytes alone.
// Thread-safety: may be called from any thread (a refusal's reason is the caller's last error).
#pragma once

#include <string_view>

#include "QorResult.h"

namespace qor_xml {

// S_OK when the document may be handed to the parser. E_FAIL, with the reason as the last error,
// for a document type declaration (DOCTYPE), for other markup or text that may not stand before
// the root element, and for EBCDIC documents (whose prolog this check cannot read). The encoding
// is sensed from the first bytes the way Xerces-C senses it (byte order marks, "<?xml" in UTF-16
// or UCS-4).
HRESULT CheckProlog(std::string_view bytes);

}  // namespace qor_xml
