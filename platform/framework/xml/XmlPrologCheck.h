// The prolog check: what stands before a document's root element may be only the XML declaration,
// processing instructions, comments and blanks. It walks the document in the code units that its
// first bytes announce, the ones the reader reads it in (XmlEncodingSniffer.h), before anything
// converts or reads it, so a document type declaration is refused in whatever encoding, with the
// same words, and nothing of it is ever read.
// Owned by the XML parser of the framework (internal); a function of the bytes alone.
// Thread-safety: may be called from any thread (a refusal's reason is the caller's last error).
#pragma once

#include <string_view>

#include "QorResult.h"
#include "XmlEncodingSniffer.h"

namespace qor_xml {

// S_OK when the document may be read. E_FAIL, with the reason as the last error, for a document
// type declaration (DOCTYPE), for other markup or text that may not stand before the root element,
// for an instruction or comment there that does not end, and for EBCDIC documents (whose prolog
// this check cannot read). The first form sniffs the encoding itself.
HRESULT CheckProlog(std::string_view bytes);
HRESULT CheckProlog(std::string_view bytes, const XmlSniffedEncoding& encoding);

}  // namespace qor_xml
