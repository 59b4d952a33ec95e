// Prolog check: walks blanks, processing instructions and comments, in the sniffed code units, up
// to the root element's "<".
#include "XmlPrologCheck.h"

#include <cstdint>
#include <cstring>

#include "QorCheck.h"

namespace qor_xml {
namespace {

class UnitReader {
 public:
  UnitReader(std::string_view bytes, const XmlSniffedEncoding& encoding)
      : bytes_(bytes), encoding_(encoding), pos_(encoding.bom) {}

  bool AtEnd() const { return Peek() < 0; }
  // The unit at offset units ahead, or -1 past the end.
  std::int64_t Peek(std::size_t offset = 0) const {
    return CodeUnitAt(bytes_, pos_ + offset * encoding_.width(), encoding_);
  }
  bool LooksAt(const char* ascii) const {
    for (std::size_t i = 0; ascii[i] != '\0'; ++i) {
      if (Peek(i) != static_cast<unsigned char>(ascii[i])) return false;
    }
    return true;
  }
  void Skip(std::size_t units) { pos_ += units * encoding_.width(); }
  // Moves past the next occurrence of terminator; false when there is none.
  bool SkipPast(const char* terminator) {
    while (!AtEnd()) {
      if (LooksAt(terminator)) {
        Skip(std::strlen(terminator));
        return true;
      }
      Skip(1);
    }
    return false;
  }

 private:
  std::string_view bytes_;
  XmlSniffedEncoding encoding_;
  std::size_t pos_;
};

bool IsBlank(std::int64_t unit) {
  return unit == 0x20 || unit == 0x9 || unit == 0xA || unit == 0xD;
}

// A character that may begin an element name (anything beyond ASCII is left to the reader).
bool MayStartName(std::int64_t unit) {
  return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z') || unit == '_' ||
         unit == ':' || unit >= 0x80;
}

}  // namespace

HRESULT CheckProlog(std::string_view bytes) {
  return CheckProlog(bytes, SniffEncoding(bytes));
}

HRESULT CheckProlog(std::string_view bytes, const XmlSniffedEncoding& encoding) {
  if (encoding.units == XmlCodeUnits::kEbcdic) {
    return QorFail(E_FAIL, "documents encoded in EBCDIC are not accepted");
  }
  UnitReader in(bytes, encoding);
  while (!in.AtEnd()) {
    const std::int64_t unit = in.Peek();
    if (IsBlank(unit)) {
      in.Skip(1);
    } else if (in.LooksAt("<?")) {
      if (!in.SkipPast("?>")) {
        return QorFail(E_FAIL, "unterminated processing instruction before the root element");
      }
    } else if (in.LooksAt("<!--")) {
      in.Skip(4);
      if (!in.SkipPast("-->")) {
        return QorFail(E_FAIL, "unterminated comment before the root element");
      }
    } else if (in.LooksAt("<!DOCTYPE")) {
      return QorFail(E_FAIL, "a document type declaration (DOCTYPE) is not accepted");
    } else if (unit == '<' && MayStartName(in.Peek(1))) {
      return S_OK;  // the root element: no declaration can follow
    } else {
      // Another declaration, text, or a prolog that changes encoding after the XML declaration:
      // nothing the reader would accept before the root element.
      return QorFail(E_FAIL, in.LooksAt("<!")
                                 ? "markup declarations are not accepted before the root element"
                                 : "unexpected content before the root element");
    }
  }
  return S_OK;  // only blanks, instructions and comments: the reader reports the missing root
}

}  // namespace qor_xml
