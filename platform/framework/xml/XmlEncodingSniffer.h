// The encoding that a document's first bytes announce: a byte order mark, or an XML declaration
// ("<?xml" and a blank) in the code units of UTF-16 or UCS-4; any other document is read in
// bytes. The prolog check walks a document in the code units sniffed here and the reader reads
// (or converts) it in them, so both see the same characters.
// A function of the bytes alone. Thread-safety: may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qor_xml {

enum class XmlCodeUnits {
  kBytes,  // UTF-8 (after its byte order mark), unless the XML declaration names another encoding
  kUtf16Big,
  kUtf16Little,
  kUcs4Big,
  kUcs4Little,
  kEbcdic,  // "<?xm" in EBCDIC: not accepted
};

struct XmlSniffedEncoding {
  XmlCodeUnits units = XmlCodeUnits::kBytes;
  std::size_t bom = 0;  // bytes of the byte order mark (UTF-8's too), 0 without one

  // Bytes per code unit, and their order.
  std::size_t width() const;
  bool bigEndian() const;
};

XmlSniffedEncoding SniffEncoding(std::string_view bytes);

// A text already converted to UTF-8: bytes, after its byte order mark when it has one.
XmlSniffedEncoding Utf8Encoding(std::string_view utf8);

// The code unit at byte offset at, read in encoding's units; -1 when the bytes end inside it.
std::int64_t CodeUnitAt(std::string_view bytes, std::size_t at, const XmlSniffedEncoding& encoding);

}  // namespace qor_xml
