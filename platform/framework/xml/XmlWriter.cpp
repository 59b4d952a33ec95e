// Serialisation of the framework's document tree as UTF-8, attributes in the order in which they
// were parsed or set.
#include "XmlWriter.h"

#include "XmlTreeWalk.h"

namespace qor_xml {
namespace {

void AppendCharRef(std::string& out, char32_t c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "&#x";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const auto digit = static_cast<unsigned>((c >> shift) & 0xF);
    if (digit != 0 || started || shift == 0) {
      out.push_back(kHex[digit]);
      started = true;
    }
  }
  out.push_back(';');
}

// Text content, or (attribute = true) a double-quoted attribute value, where tabs and line feeds
// are also escaped since attribute normalisation would turn them into blanks. Characters that a
// parser would not give back as they are (line ends that it normalises: CR, NEL, LS; control
// characters that only a character reference can carry) are written as references. The text is
// valid UTF-8: it comes from a parse or was checked when it was set.
// Bytes that may need a reference: markup characters, controls, quotes and blanks of values, and
// the lead bytes of the characters that are written as references (C2: U+0080..U+009F; E2: LS).
struct EscapeTable {
  bool inText[256];
  bool inAttribute[256];
};

EscapeTable MakeEscapeTable() {
  EscapeTable table{};
  for (int c = 0; c < 256; ++c) {
    const bool special =
        c < 0x20 || c == 0x7F || c == '&' || c == '<' || c == '>' || c == 0xC2 || c == 0xE2;
    table.inText[c] = special && c != '\t' && c != '\n';
    table.inAttribute[c] = special || c == '"';
  }
  return table;
}

const EscapeTable& Escapes() {
  static const EscapeTable table = MakeEscapeTable();
  return table;
}

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  const bool* const stops = attribute ? Escapes().inAttribute : Escapes().inText;
  std::size_t plain = 0;  // start of the run not yet copied
  auto flush = [&](std::size_t end) { out.append(text.data() + plain, end - plain); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!stops[c]) continue;
    const char* entity = nullptr;
    char32_t reference = 0;
    std::size_t length = 1;
    if (c == '&') {
      entity = "&amp;";
    } else if (c == '<') {
      entity = "&lt;";
    } else if (c == '>') {
      entity = "&gt;";
    } else if (c == '"' && attribute) {
      entity = "&quot;";
    } else if (c == '\t' || c == '\n') {
      if (attribute) reference = c;
    } else if (c < 0x20 || c == 0x7F) {
      reference = c;
    } else if (c == 0xC2 && i + 1 < text.size()) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (second >= 0x80 && second <= 0x9F) {  // U+0080..U+009F, NEL among them
        reference = second;
        length = 2;
      }
    } else if (c == 0xE2 && text.compare(i, 3, "\xE2\x80\xA8") == 0) {  // U+2028
      reference = 0x2028;
      length = 3;
    }
    if (entity == nullptr && reference == 0) continue;
    flush(i);
    if (entity != nullptr) {
      out += entity;
    } else {
      AppendCharRef(out, reference);
    }
    i += length - 1;
    plain = i + 1;
  }
  flush(text.size());
}

// Whether a start tag's attribute text reads back exactly as the writer writes its attributes:
// each attribute a space, its name, '=' and its value in double quotes, with no byte in a value
// that the reading changes (references, blanks other than spaces) or the writer escapes. Such a
// text is copied as it stands instead of being decoded and escaped again. Nor is one with the
// blanks of XML 1.1 (NEL, LS) around a name: the writer writes spaces.
bool IsWrittenAsItStands(std::string_view raw) {
  const bool* const stops = Escapes().inAttribute;
  const char* p = raw.data();
  const char* const end = p + raw.size();
  while (p < end) {
    if (*p++ != ' ') return false;
    while (p < end && *p != '=') {
      if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') return false;
      const std::string_view rest(p, static_cast<std::size_t>(end - p));
      if (rest.rfind("\xC2\x85", 0) == 0 || rest.rfind("\xE2\x80\xA8", 0) == 0) return false;
      ++p;
    }
    if (end - p < 2 || p[1] != '"') return false;
    p += 2;
    while (p < end && *p != '"') {
      if (stops[static_cast<unsigned char>(*p)]) return false;
      ++p;
    }
    if (p == end) return false;
    ++p;  // the closing quote
  }
  return true;
}

// A CDATA section; an "]]>" inside is split across two sections.
void AppendCData(std::string& out, std::string_view data) {
  out += "<![CDATA[";
  std::size_t from = 0;
  for (std::size_t end; (end = data.find("]]>", from)) != std::string_view::npos; from = end + 2) {
    out.append(data.substr(from, end + 2 - from));
    out += "]]><![CDATA[";
  }
  out.append(data.substr(from));
  out += "]]>";
}

class Serializer {
 public:
  explicit Serializer(XmlDocState& state) : state_(state) {}

  // Writes node's start (or all of it) and tells whether its children follow.
  bool Enter(const XmlNode* node) {
    switch (node->kind) {
      case XmlKind::kElement:
        out_.push_back('<');
        out_ += node->name();
        if (const std::string_view raw = state_.RawAttributeText(node);
            !raw.empty() && IsWrittenAsItStands(raw)) {
          out_ += raw;
        } else {
          state_.VisitAttributes(node, [this](std::string_view name, std::string_view value) {
            out_.push_back(' ');
            out_ += name;
            out_ += "=\"";
            AppendEscaped(out_, value, true);
            out_.push_back('"');
          });
        }
        if (node->first != nullptr) {
          out_.push_back('>');
          return true;
        }
        out_ += "/>";
        return false;
      case XmlKind::kText:
        AppendEscaped(out_, node->value(), false);
        return false;
      case XmlKind::kCData:
        AppendCData(out_, node->value());
        return false;
      case XmlKind::kComment:
        out_ += "<!--";
        out_ += node->value();
        out_ += "-->";
        return false;
      case XmlKind::kInstruction:
        out_ += "<?";
        out_ += node->name();
        if (!node->value().empty()) {
          out_.push_back(' ');
          out_ += node->value();
        }
        out_ += "?>";
        return false;
      case XmlKind::kDocument:
        return false;  // a document is never inside another
    }
    return false;
  }

  void Leave(const XmlNode* node) {
    if (node->kind == XmlKind::kElement && node->first != nullptr) {
      out_ += "</";
      out_ += node->name();
      out_.push_back('>');
    }
  }

  std::string& out() { return out_; }

 private:
  XmlDocState& state_;
  std::string out_;
};

}  // namespace

std::string SerializeDocument(XmlDocState& state, bool declaration) {
  Serializer serializer(state);
  // About the size of the text the document was read from: room for it at once, so that a large
  // document is not copied from buffer to larger buffer (pages not written to take no memory).
  serializer.out().reserve(state.source().size() + state.source().size() / 4 + 256);
  if (declaration) {
    serializer.out() += "<?xml version=\"";
    serializer.out() += state.xmlVersion.empty() ? "1.0" : state.xmlVersion;
    serializer.out() += "\" encoding=\"UTF-8\"?>\n";
  }
  WalkDescendants(
      state.document(), [&serializer](const XmlNode* n) { return serializer.Enter(n); },
      [&serializer](const XmlNode* n) { serializer.Leave(n); });
  return std::move(serializer.out());
}

}  // namespace qor_xml
