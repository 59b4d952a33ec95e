#include "XmlText.h"

#include <cstdint>
#include <cstdio>

namespace tarvo::connect::detail {
namespace {

std::string At(const char* what, std::size_t offset) {
  return std::string(what) + " at byte " + std::to_string(offset);
}

}  // namespace

// The length of the UTF-8 sequence that starts at text[i], or 0 when it is not a well-formed
// one (overlong forms, surrogates and values above U+10FFFF are not). code receives its value.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    // Leads c0 and c1 could start just overlong forms, so the range begins at c2.
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // Catches a sequence cut off by the end of text before the loop reads past it.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
    code = (code << 6) | (byte(i + k) & 0x3f);
  }
  // The lead byte alone does not settle the range: e0 80 80 decodes to 0, an overlong form, and f4
  // 90 80 80 to 0x110000, above the limit.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff))) {
    return 0;
  }
  if (code >= 0xd800 && code <= 0xdfff) return 0;
  return length;
}

std::string WhyNotXmlText(std::string_view text) {
  // i moves by whole sequences, so it stands on a lead byte each time and the reported offset is
  // where the bad sequence starts.
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    std::size_t length = Utf8Sequence(text, i, code);
    if (length == 0) return At("a byte that is not UTF-8", i);
    if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') {
      char what[40];
      std::snprintf(what, sizeof what, "the control character 0x%02x", static_cast<unsigned>(code));
      return At(what, i);
    }
    if (code == 0xfffe || code == 0xffff) return At("the non-character U+FFFE or U+FFFF", i);
    i += length;
  }
  return "";
}

namespace {

// & < > always; in an attribute value also " and the blanks that attribute-value normalisation
// would turn into spaces.
std::string Escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Escaped in element content too, because an XML parser turns a raw carriage return into a
      // line feed.
      case '\r':
        out += "&#13;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeAttribute(std::string_view value) {
  return Escape(value, true);
}

std::string EscapeText(std::string_view text) {
  return Escape(text, false);
}

}  // namespace tarvo::connect::detail
