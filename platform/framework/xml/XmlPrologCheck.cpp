// Prolog check: reads the document as a sequence of code units (bytes, UTF-16 or UCS-4 units)
// and walks blanks, processing instructions and comments up to the root element's "<".
#include "XmlPrologCheck.h"

#include <cstdint>
#include <cstring>

#include "QorCheck.h"

namespace qor_xml {
namespace {

class UnitReader {
 public:
  UnitReader(std::string_view bytes, std::size_t start, int width, bool bigEndian)
      : bytes_(bytes), pos_(start), width_(width), bigEndian_(bigEndian) {}

  bool AtEnd() const { return pos_ + static_cast<std::size_t>(width_) > bytes_.size(); }
  // The unit at offset units ahead, or -1 past the end.
  std::int64_t Peek(std::size_t offset = 0) const {
    const std::size_t at = pos_ + offset * static_cast<std::size_t>(width_);
    if (at + static_cast<std::size_t>(width_) > bytes_.size()) return -1;
    std::uint32_t unit = 0;
    for (int i = 0; i < width_; ++i) {
      const int shift = bigEndian_ ? (width_ - 1 - i) * 8 : i * 8;
      unit |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at + i])) << shift;
    }
    return unit;
  }
  bool LooksAt(const char* ascii) const {
    for (std::size_t i = 0; ascii[i] != '\0'; ++i) {
      if (Peek(i) != static_cast<unsigned char>(ascii[i])) return false;
    }
    return true;
  }
  void Skip(std::size_t units) { pos_ += units * static_cast<std::size_t>(width_); }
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
  std::size_t pos_;
  int width_;
  bool bigEndian_;
};

bool StartsWith(std::string_view bytes, const char* prefix, std::size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

bool IsBlank(std::int64_t unit) {
  return unit == 0x20 || unit == 0x9 || unit == 0xA || unit == 0xD;
}

// A character that may begin an element name (anything beyond ASCII is left to the parser).
bool MayStartName(std::int64_t unit) {
  return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z') || unit == '_' ||
         unit == ':' || unit >= 0x80;
}

}  // namespace

HRESULT CheckProlog(std::string_view bytes) {
  // Encoding families as the parser senses them.
  static const char kUtf8Bom[] = "\xEF\xBB\xBF";
  static const char kUcs4BeBom[] = {0, 0, '\xFE', '\xFF'};
  static const char kUcs4LeBom[] = {'\xFF', '\xFE', 0, 0};
  static const char kUtf16BeBom[] = "\xFE\xFF";
  static const char kUtf16LeBom[] = "\xFF\xFE";
  static const char kUcs4BeDecl[] = {0, 0,   0, '<', 0, 0,   0, '?', 0, 0,
                                     0, 'x', 0, 0,   0, 'm', 0, 0,   0, 'l'};
  static const char kUcs4LeDecl[] = {'<', 0, 0,   0, '?', 0, 0,   0, 'x', 0,
                                     0,   0, 'm', 0, 0,   0, 'l', 0, 0,   0};
  static const char kUtf16BeDecl[] = {0, '<', 0, '?', 0, 'x', 0, 'm', 0, 'l'};
  static const char kUtf16LeDecl[] = {'<', 0, '?', 0, 'x', 0, 'm', 0, 'l', 0};
  static const char kEbcdicDecl[] = "\x4C\x6F\xA7\x94";

  std::size_t start = 0;
  int width = 1;
  bool bigEndian = true;
  if (StartsWith(bytes, kUtf8Bom, 3)) {
    start = 3;
  } else if (StartsWith(bytes, kUcs4BeBom, 4)) {
    start = 4, width = 4;
  } else if (StartsWith(bytes, kUcs4LeBom, 4)) {
    start = 4, width = 4, bigEndian = false;
  } else if (StartsWith(bytes, kUtf16BeBom, 2)) {
    start = 2, width = 2;
  } else if (StartsWith(bytes, kUtf16LeBom, 2)) {
    start = 2, width = 2, bigEndian = false;
  } else if (StartsWith(bytes, kUcs4BeDecl, sizeof kUcs4BeDecl)) {
    width = 4;
  } else if (StartsWith(bytes, kUcs4LeDecl, sizeof kUcs4LeDecl)) {
    width = 4, bigEndian = false;
  } else if (StartsWith(bytes, kUtf16BeDecl, sizeof kUtf16BeDecl)) {
    width = 2;
  } else if (StartsWith(bytes, kUtf16LeDecl, sizeof kUtf16LeDecl)) {
    width = 2, bigEndian = false;
  } else if (StartsWith(bytes, kEbcdicDecl, 4)) {
    return QorFail(E_FAIL, "documents encoded in EBCDIC are not accepted");
  }

  UnitReader in(bytes, start, width, bigEndian);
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
      // nothing the parser would accept before the root element.
      return QorFail(E_FAIL, in.LooksAt("<!")
                                 ? "markup declarations are not accepted before the root element"
                                 : "unexpected content before the root element");
    }
  }
  return S_OK;  // only blanks, instructions and comments: the parser reports the missing root
}

}  // namespace qor_xml
