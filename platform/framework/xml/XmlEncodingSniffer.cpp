// Encoding sniffing: byte order marks first, then the XML declaration's opening in wide code units.
#include "XmlEncodingSniffer.h"

#include <cstring>

namespace qor_xml {
namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// The length is passed in because some marks hold NUL bytes, where strlen would stop short.
bool StartsWith(std::string_view bytes, const char* prefix, std::size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

// Whether bytes open with "<?xml" and a blank in encoding's code units.
bool OpensWithDeclaration(std::string_view bytes, const XmlSniffedEncoding& encoding) {
  static const char kOpening[] = "<?xml";
  // Five letters and then a blank, so "<?xml-stylesheet" does not count. Past the end CodeUnitAt
  // gives -1, which matches nothing, so short input needs no test of its own.
  for (std::size_t i = 0; i < 6; ++i) {
    const std::int64_t unit = CodeUnitAt(bytes, i * encoding.width(), encoding);
    const bool expected = i < 5 ? unit == static_cast<unsigned char>(kOpening[i])
                                : unit == ' ' || unit == '\t' || unit == '\n' || unit == '\r';
    if (!expected) return false;
  }
  return true;
}

}  // namespace

std::size_t XmlSniffedEncoding::width() const {
  switch (units) {
    case XmlCodeUnits::kUtf16Big:
    case XmlCodeUnits::kUtf16Little:
      return 2;
    case XmlCodeUnits::kUcs4Big:
    case XmlCodeUnits::kUcs4Little:
      return 4;
    default:
      return 1;
  }
}

bool XmlSniffedEncoding::bigEndian() const {
  // Single-byte units count as big-endian too, which changes nothing since their only shift is 0.
  return units != XmlCodeUnits::kUtf16Little && units != XmlCodeUnits::kUcs4Little;
}

XmlSniffedEncoding SniffEncoding(std::string_view bytes) {
  if (StartsWith(bytes, kUtf8Mark, 3)) return {XmlCodeUnits::kBytes, 3};
  if (StartsWith(bytes, "\0\0\xFE\xFF", 4)) return {XmlCodeUnits::kUcs4Big, 4};
  // Must come before the two-byte marks: FF FE 00 00 also starts with FF FE and would be taken for
  // UTF-16.
  if (StartsWith(bytes, "\xFF\xFE\0\0", 4)) return {XmlCodeUnits::kUcs4Little, 4};
  if (StartsWith(bytes, "\xFE\xFF", 2)) return {XmlCodeUnits::kUtf16Big, 2};
  if (StartsWith(bytes, "\xFF\xFE", 2)) return {XmlCodeUnits::kUtf16Little, 2};
  // Without a byte order mark only the XML declaration tells wide code units: a document that
  // opens otherwise is read in bytes.
  for (XmlCodeUnits units : {XmlCodeUnits::kUcs4Big, XmlCodeUnits::kUcs4Little,
                             XmlCodeUnits::kUtf16Big, XmlCodeUnits::kUtf16Little}) {
    // A wrong width or order cannot match: 3C 00 3F 00 gives '<' as little-endian UTF-16, but
    // 0x3C00 as big-endian and 0x003F003C as little-endian UCS-4.
    if (OpensWithDeclaration(bytes, {units, 0})) return {units, 0};
  }
  if (StartsWith(bytes, "\x4C\x6F\xA7\x94", 4)) return {XmlCodeUnits::kEbcdic, 0};
  return {};
}

XmlSniffedEncoding Utf8Encoding(std::string_view utf8) {
  return {XmlCodeUnits::kBytes, StartsWith(utf8, kUtf8Mark, 3) ? std::size_t{3} : 0};
}

std::int64_t CodeUnitAt(std::string_view bytes, std::size_t at,
                        const XmlSniffedEncoding& encoding) {
  const std::size_t width = encoding.width();
  // Testing at first keeps the subtraction from wrapping. With 5 bytes, at 4 and width 2, one byte
  // is left and the result is -1.
  if (at > bytes.size() || bytes.size() - at < width) return -1;
  std::uint32_t unit = 0;
  for (std::size_t k = 0; k < width; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[at + k]);
    // Big-endian 00 3C shifts 00 by 8 and 3C by 0, giving 0x3C. The 64-bit result holds every
    // 32-bit unit, so -1 stays distinct.
    unit |= static_cast<std::uint32_t>(byte) << (8 * (encoding.bigEndian() ? width - 1 - k : k));
  }
  return unit;
}

}  // namespace qor_xml
