// What the XML services take from Xerces-C, behind the one file of the framework that includes it:
// its initialisation, the conversion to UTF-8 of a document in another encoding, the names it
// gives encodings, and its tables of the name characters beyond ASCII. Everything else (reading,
// the tree, writing) is the framework's own.
// Owned by the XML services (internal); Xerces-C is initialised once and never terminated, since
// the library lives inside a host process that may use it too.
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "XmlEncodingSniffer.h"

namespace qor_xml {

// Initialises Xerces-C on first use (thread-safe). False when it could not be initialised; the
// reason is then the calling thread's last error.
bool EnsureXerces();

// The UTF-8 of bytes in the wide code units sniffed (after the byte order mark), or in the
// encoding an XML declaration names. False, with the reason as the last error, when there is no
// such encoding or the bytes are not text in it (an unpaired surrogate included).
bool ConvertToUtf8(std::string_view bytes, XmlCodeUnits units, std::string& utf8);
bool ConvertToUtf8(std::string_view bytes, const std::string& encoding, std::string& utf8);

// The name of wide code units in messages ("UTF-16BE", "UCS-4LE", ...).
std::string EncodingName(XmlCodeUnits units);

// Whether an XML declaration's encoding name (ASCII letters in any case) names UTF-8, or UTF-16 or
// UCS-4 without a byte order.
bool NamesUtf8(std::string_view encoding);
bool NamesWideWithoutOrder(std::string_view encoding);

// Whether c, beyond ASCII, may start (first) or continue a name by the rules of XML 1.1 (v11) or
// 1.0.
bool IsNameCharBeyondAscii(char32_t c, bool v11, bool first);

// Appends the UTF-8 of length UTF-16 units to out; a lone surrogate becomes U+FFFD.
void AppendUtf8(std::string& out, const char16_t* text, std::size_t length);

}  // namespace qor_xml
