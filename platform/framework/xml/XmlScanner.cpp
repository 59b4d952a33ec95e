// The UTF-8 reader of the XML services: one pass over the bytes, building the document tree as it
// goes. The classes of name characters beyond ASCII come from Xerces-C's tables
// (XmlTranscoding.h), so names are judged as the Xerces-C readers judge them.
#include "XmlScanner.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "QorCheck.h"
#include "XmlTranscoding.h"

namespace qor_xml {
namespace {

using Byte = unsigned char;

struct Failure {
  const Byte* at;
  std::string message;
};
struct TooManyNodes {};
struct OtherEncoding {};

// Byte tables: which bytes end a plain run of character data, of an attribute value, and which
// ASCII characters may start (1) or continue (2) a name. Bytes from 0x7F up always end a run:
// they are checked one character at a time.
struct ByteTables {
  bool textStop[256];
  bool valueStop[256];
  Byte name[256];
};

constexpr Byte kNameStart = 1;
constexpr Byte kNameChar = 2;

ByteTables MakeTables() {
  ByteTables t{};
  for (int c = 0; c < 256; ++c) {
    const bool control = c < 0x20 || c >= 0x7F;
    t.textStop[c] = control && c != '\t' && c != '\n';
    t.valueStop[c] = control;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter || c == '_' || c == ':') t.name[c] = kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') t.name[c] = kNameChar;
  }
  for (Byte c : {'<', '&', ']', '\r'}) t.textStop[c] = true;
  for (Byte c : {'<', '&', '"', '\''}) t.valueStop[c] = true;
  return t;
}

const ByteTables& Tables() {
  static const ByteTables tables = MakeTables();
  return tables;
}

bool IsBlank(Byte c) {
  return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD;
}

// The length of the blank at p: a space, tab, line feed or carriage return; after the declaration
// of an XML 1.1 document also NEL and LS, which its line-end rules read as line feeds. 0 when p
// holds no blank.
int BlankLength(const Byte* p, const Byte* end, bool v11) {
  if (p >= end) return 0;
  if (IsBlank(*p)) return 1;
  if (!v11) return 0;
  if (end - p >= 2 && p[0] == 0xC2 && p[1] == 0x85) return 2;
  if (end - p >= 3 && p[0] == 0xE2 && p[1] == 0x80 && p[2] == 0xA8) return 3;
  return 0;
}

// The character of the UTF-8 sequence at p (whose lead byte is 0x80 or more) and its length; 0
// when the bytes are not UTF-8 (a stray or missing continuation byte, an overlong form, a
// surrogate, a value beyond U+10FFFF).
int DecodeUtf8(const Byte* p, const Byte* end, char32_t& c) {
  const Byte lead = p[0];
  int length;
  Byte low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (end - p < length || p[1] < low || p[1] > high) return 0;
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  return length;
}

int EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Whether c may stand for itself in a document (a reference may carry more in XML 1.1).
bool IsLiteralChar(char32_t c, bool v11) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c < 0x7F) return true;
  if (c <= 0x9F) return !v11 || c == 0x85;  // XML 1.1 restricts the other C1 controls
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

// Whether a character reference may stand for c.
bool IsReferableChar(char32_t c, bool v11) {
  if (c == 0) return false;
  if (c < 0x20) return v11 || c == 0x9 || c == 0xA || c == 0xD;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

// EncName: a letter, then letters, digits, '.', '_' and '-'.
bool IsEncodingName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.empty() || !letter(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

class Scanner {
 public:
  Scanner(std::string_view bytes, XmlKeep keep, std::size_t maxNodes, XmlDocState& state,
          bool (*readsAsIs)(std::string_view), std::string* declaredEncoding)
      : begin_(reinterpret_cast<const Byte*>(bytes.data())),
        p_(begin_),
        end_(begin_ + bytes.size()),
        maxNodes_(maxNodes),
        keepAll_(keep == XmlKeep::kAll),
        keptDepth_(keep == XmlKeep::kAll ? std::numeric_limits<std::size_t>::max() : 2),
        state_(state),
        readsAsIs_(readsAsIs),
        declaredEncoding_(declaredEncoding),
        current_(state.document()) {}

  void Run() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    if (LooksAt("<?xml") && p_ + 5 < end_ && IsBlank(p_[5])) {
      p_ += 5;
      ScanXmlDeclaration();
    }
    ScanMisc(true);
    ++p_;  // the root's "<"
    ScanStartTag();
    ScanContent();
    ScanMisc(false);
  }

  // "line L, column C" of a place in the document.
  std::string Position(const Byte* at) const {
    std::size_t line = 1, column = 1;
    for (const Byte* q = begin_; q < at && q < end_; ++q) {
      if (*q == '\n' || (*q == '\r' && (q + 1 == end_ || q[1] != '\n'))) {
        ++line;
        column = 1;
      } else if ((*q & 0xC0) != 0x80) {
        ++column;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }

 private:
  // Bytes that are not UTF-8 where the document fails are the reason, whatever was expected there.
  [[noreturn]] void Fail(const Byte* at, std::string message) const {
    char32_t c;
    if (at < end_ && *at >= 0x80 && DecodeUtf8(at, end_, c) == 0) message = "invalid UTF-8";
    throw Failure{at, std::move(message)};
  }
  [[noreturn]] void FailEnd(const char* inside) const {
    Fail(end_, std::string("the document ends inside ") + inside);
  }

  bool LooksAt(const char* text) const {
    const std::size_t length = std::strlen(text);
    return static_cast<std::size_t>(end_ - p_) >= length && std::memcmp(p_, text, length) == 0;
  }
  void Expect(char c, const char* what) {
    if (p_ >= end_ || *p_ != static_cast<Byte>(c)) Fail(p_, std::string("expected ") + what);
    ++p_;
  }
  bool SkipBlanks() {
    const Byte* start = p_;
    while (const int length = BlankLength(p_, end_, v11_)) p_ += length;
    return p_ != start;
  }

  void CountNodes(std::size_t count) {
    nodes_ += count;
    if (nodes_ > maxNodes_) throw TooManyNodes();
  }

  // The character at p_ (0x80 or more), checked; its length in bytes.
  int CheckedCharacter(char32_t& c) {
    const int length = DecodeUtf8(p_, end_, c);
    if (length == 0) Fail(p_, "invalid UTF-8");
    if (!IsLiteralChar(c, v11_)) Fail(p_, "a character that is not allowed in XML");
    return length;
  }
  // The XML 1.1 line ends beyond ASCII (NEL, LS), read as line feeds.
  bool IsWideLineEnd(char32_t c) const { return v11_ && (c == 0x85 || c == 0x2028); }
  // After a carriage return: the line feed (or, in XML 1.1, NEL) that ends the same line.
  void SkipRestOfLineEnd() {
    if (p_ < end_ && *p_ == '\n') {
      ++p_;
    } else if (v11_ && end_ - p_ >= 2 && p_[0] == 0xC2 && p_[1] == 0x85) {
      p_ += 2;
    }
  }

  std::string_view ScanName() {
    const Byte* start = p_;
    const ByteTables& tables = Tables();
    bool first = true;
    while (p_ < end_) {
      const Byte c = *p_;
      if (c < 0x80) {
        if (!(tables.name[c] & (first ? kNameStart : kNameChar))) break;
        ++p_;
      } else {
        char32_t wide;
        const int length = DecodeUtf8(p_, end_, wide);
        if (length == 0) Fail(p_, "invalid UTF-8");
        if (!IsNameCharBeyondAscii(wide, v11_, first)) break;
        p_ += length;
      }
      first = false;
    }
    if (p_ == start) Fail(p_, "expected a name");
    return std::string_view(reinterpret_cast<const char*>(start), p_ - start);
  }

  // Eq and a quoted value without references (the XML declaration's).
  std::string_view ScanDeclarationValue(const char* name) {
    SkipBlanks();
    Expect('=', "'=' after the declaration's attribute");
    SkipBlanks();
    if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) Fail(p_, "expected a quoted value");
    const Byte quote = *p_++;
    const Byte* start = p_;
    while (p_ < end_ && *p_ != quote) ++p_;
    if (p_ >= end_) FailEnd(name);
    const std::string_view value(reinterpret_cast<const char*>(start), p_ - start);
    ++p_;
    return value;
  }

  void ScanXmlDeclaration() {
    const Byte* at = p_;
    SkipBlanks();
    if (!LooksAt("version")) Fail(p_, "the XML declaration has no version");
    p_ += 7;
    const std::string_view version = ScanDeclarationValue("the XML declaration");
    bool blank = SkipBlanks();
    std::string_view encoding;
    bool named = false;  // an encoding is declared, even as an empty (invalid) name
    if (blank && LooksAt("encoding")) {
      p_ += 8;
      named = true;
      encoding = ScanDeclarationValue("the XML declaration");
      blank = SkipBlanks();
    }
    if (blank && LooksAt("standalone")) {
      p_ += 10;
      const std::string_view standalone = ScanDeclarationValue("the XML declaration");
      if (standalone != "yes" && standalone != "no") {
        Fail(p_, "standalone must be \"yes\" or \"no\"");
      }
      SkipBlanks();
    }
    if (!LooksAt("?>")) Fail(p_, "expected the end of the XML declaration");
    p_ += 2;
    if (named && !IsEncodingName(encoding)) {
      Fail(at, "invalid encoding name \"" + std::string(encoding) + "\"");
    }
    if (readsAsIs_ != nullptr && !encoding.empty() && !readsAsIs_(encoding)) {
      *declaredEncoding_ = std::string(encoding);
      throw OtherEncoding();
    }
    // "1.1" is read by its own rules; any other "1." and digits by those of XML 1.0, as a reader
    // of XML 1.0 does since its fifth edition, and written back as "1.0".
    if (version == "1.1") {
      v11_ = true;
    } else if (!IsXml10Version(version)) {
      Fail(at, "invalid XML version \"" + std::string(version) + "\"");
    }
    state_.xmlVersion = v11_ ? "1.1" : "1.0";
  }

  // Blanks, comments and instructions before the root element (prolog) or after it. A document
  // type declaration and other markup declarations are refused in front of the reader, in the
  // document's own code units (XmlPrologCheck.h); here any other markup before the root opens the
  // root's start tag, so one that only a conversion brought to light fails as a start tag.
  void ScanMisc(bool prolog) {
    for (;;) {
      SkipBlanks();
      if (p_ >= end_) {
        if (prolog) Fail(p_, "the document has no root element");
        return;
      }
      // After the root element a NUL byte ends the document, whatever follows, as it does for the
      // Xerces-C readers (a writer may end its buffer with one). Bytes that are not UTF-8 are
      // refused there as anywhere, also a sequence that the end of the bytes cuts short.
      if (!prolog && *p_ == 0) {
        p_ = end_;
        return;
      }
      if (LooksAt("<?")) {
        p_ += 2;
        ScanInstruction();
      } else if (LooksAt("<!--")) {
        p_ += 4;
        ScanComment();
      } else if (prolog && *p_ == '<') {
        return;
      } else {
        Fail(p_, prolog ? "unexpected content before the root element"
                        : "unexpected content after the root element");
      }
    }
  }

  // Whether texts, comments and instructions go into the tree (only the elements near the root
  // do, when only those are kept).
  bool KeepsLeaves() const { return keepAll_; }
  bool KeepsElementAt(std::size_t depth) const { return depth <= keptDepth_; }

  XmlNode* NewLeaf(XmlKind kind) {
    XmlNode* node = state_.NewNode(kind);
    AppendNode(current_, node);
    return node;
  }

  // Character data of the current element: the pieces up to the next markup make one text node,
  // a view of the document's text while they are one run of it, a copy once a reference or a line
  // end had to be replaced.
  void AddText(const char* data, std::size_t size, bool fromSource) {
    if (!inText_) {
      CountNodes(1);
      inText_ = true;
      textCopied_ = false;
      textStart_ = data;
      textSize_ = 0;
    }
    if (!KeepsLeaves()) return;
    if (!textCopied_ && fromSource && data == textStart_ + textSize_) {
      textSize_ += size;
      return;
    }
    if (!textCopied_) {
      text_.assign(textStart_, textSize_);
      textCopied_ = true;
    }
    text_.append(data, size);
  }
  void AddText(const Byte* from, const Byte* to) {
    if (to > from) {
      AddText(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from), true);
    }
  }
  // Ends the current text node, if any (markup follows).
  void EndText() {
    if (!inText_) return;
    inText_ = false;
    if (!KeepsLeaves()) return;
    XmlNode* node = NewLeaf(XmlKind::kText);
    state_.SetValue(
        node, textCopied_ ? std::string_view(text_) : std::string_view(textStart_, textSize_));
  }

  // A reference at p_ ('&'); writes the UTF-8 of its character to out and gives the length.
  int ScanReference(char* out) {
    const Byte* at = p_++;
    if (p_ < end_ && *p_ == '#') {
      ++p_;
      const bool hex = p_ < end_ && *p_ == 'x';
      if (hex) ++p_;
      char32_t value = 0;
      std::size_t digits = 0;
      while (p_ < end_ && *p_ != ';') {
        const Byte c = *p_;
        int digit;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = c - 'A' + 10;
        } else {
          Fail(p_, "invalid digit in a character reference");
        }
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        ++digits;
        ++p_;
      }
      if (p_ >= end_) FailEnd("a character reference");
      if (digits == 0) Fail(p_, "a character reference without digits");
      ++p_;
      if (!IsReferableChar(value, v11_)) {
        Fail(at, "a character reference to a character that is not allowed in XML");
      }
      return EncodeUtf8(value, out);
    }
    const std::string_view name = ScanName();
    if (p_ >= end_ || *p_ != ';') Fail(p_, "expected ';' after the entity reference");
    ++p_;
    static const struct {
      const char* name;
      char value;
    } kPredefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& entity : kPredefined) {
      if (name == entity.name) {
        out[0] = entity.value;
        return 1;
      }
    }
    Fail(at, "reference to the undeclared entity '" + std::string(name) + "'");
  }

  // Character data up to the next '<' (or the end), references included.
  void ScanCharData() {
    const ByteTables& tables = Tables();
    for (;;) {
      const Byte* run = p_;
      while (true) {
        while (p_ < end_ && !tables.textStop[*p_]) ++p_;
        if (p_ >= end_) break;
        const Byte c = *p_;
        if (c >= 0x80) {
          char32_t wide;
          const int length = CheckedCharacter(wide);
          if (IsWideLineEnd(wide)) break;
          p_ += length;
        } else if (c == 0x7F && !v11_) {
          ++p_;
        } else if (c == ']') {
          if (end_ - p_ >= 3 && p_[1] == ']' && p_[2] == '>') {
            Fail(p_, "\"]]>\" is not allowed in character data");
          }
          ++p_;
        } else {
          break;
        }
      }
      AddText(run, p_);
      if (p_ >= end_) return;
      const Byte c = *p_;
      if (c == '<') return;
      if (c == '&') {
        char buffer[4];
        const int length = ScanReference(buffer);
        AddText(buffer, static_cast<std::size_t>(length), false);
      } else if (c == '\r') {
        ++p_;
        SkipRestOfLineEnd();
        AddText("\n", 1, false);
      } else if (c >= 0x80) {  // NEL or LS in XML 1.1
        char32_t wide;
        p_ += CheckedCharacter(wide);
        AddText("\n", 1, false);
      } else {
        Fail(p_, "a character that is not allowed in XML");
      }
    }
  }

  // The content of a comment, CDATA section or instruction, up to terminator, with its line ends
  // read as line feeds: a view of the document's text, or of scratch when a line end was replaced.
  std::string_view ScanSection(const char* terminator, const char* what, std::string& scratch) {
    const std::size_t termLength = std::strlen(terminator);
    const Byte first = static_cast<Byte>(terminator[0]);
    const Byte* start = p_;
    const Byte* run = p_;
    bool copying = false;
    auto flush = [&](const Byte* to) {
      if (!copying) {
        scratch.clear();
        copying = true;
      }
      scratch.append(reinterpret_cast<const char*>(run), to - run);
    };
    for (;;) {
      if (p_ >= end_) FailEnd(what);
      const Byte c = *p_;
      if (c == first && LooksAt(terminator)) {
        const Byte* end = p_;
        p_ += termLength;
        if (!copying) return std::string_view(reinterpret_cast<const char*>(start), end - start);
        flush(end);
        return scratch;
      }
      if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n') {
        ++p_;
      } else if (c == '\r') {
        flush(p_);
        scratch.push_back('\n');
        ++p_;
        SkipRestOfLineEnd();
        run = p_;
      } else if (c == 0x7F && !v11_) {
        ++p_;
      } else if (c >= 0x80) {
        char32_t wide;
        const int length = CheckedCharacter(wide);
        if (IsWideLineEnd(wide)) {
          flush(p_);
          scratch.push_back('\n');
          p_ += length;
          run = p_;
        } else {
          p_ += length;
        }
      } else {
        Fail(p_, "a character that is not allowed in XML");
      }
    }
  }

  void ScanComment() {
    // "--" may appear only as the start of the end "-->".
    EndText();
    const std::string_view text = ScanSection("--", "a comment", section_);
    if (p_ >= end_ || *p_ != '>') Fail(p_ - 2, "\"--\" is not allowed in a comment");
    ++p_;
    CountNodes(1);
    if (KeepsLeaves()) state_.SetValue(NewLeaf(XmlKind::kComment), text);
  }

  void ScanCData() {
    EndText();
    const std::string_view text = ScanSection("]]>", "a CDATA section", section_);
    CountNodes(1);
    if (KeepsLeaves()) state_.SetValue(NewLeaf(XmlKind::kCData), text);
  }

  void ScanInstruction() {
    EndText();
    const Byte* at = p_;
    const std::string_view target = ScanName();
    if (EqualsIgnoringAsciiCase(target, "xml")) {
      Fail(at, "an instruction may not be named \"xml\" (an XML declaration must come first)");
    }
    if (!LooksAt("?>")) {
      if (!SkipBlanks()) Fail(p_, "expected a blank after the instruction's target");
    }
    const std::string_view data = ScanSection("?>", "a processing instruction", section_);
    CountNodes(1);
    if (KeepsLeaves()) {
      XmlNode* node = NewLeaf(XmlKind::kInstruction);
      state_.SetName(node, target);
      state_.SetValue(node, data);
    }
  }

  // Checks an attribute value at p_ (the opening quote) and moves past it; the value itself is
  // decoded only when it is asked for (DecodeStartTagAttributes).
  void SkipAttributeValue() {
    const ByteTables& tables = Tables();
    const Byte quote = *p_++;
    for (;;) {
      while (p_ < end_ && !tables.valueStop[*p_]) ++p_;
      if (p_ >= end_) FailEnd("an attribute value");
      const Byte c = *p_;
      if (c == quote) break;
      if (c == '"' || c == '\'' || c == '\t' || c == '\n' || c == '\r') {
        ++p_;
      } else if (c >= 0x80) {
        char32_t wide;
        p_ += CheckedCharacter(wide);
      } else if (c == 0x7F && !v11_) {
        ++p_;
      } else if (c == '<') {
        Fail(p_, "'<' is not allowed in an attribute value");
      } else if (c == '&') {
        char buffer[4];
        ScanReference(buffer);
      } else {
        Fail(p_, "a character that is not allowed in XML");
      }
    }
    ++p_;  // the closing quote
  }

  // A second attribute of the same name in one start tag is an error; a few names are compared
  // one by one, more through a hash set, so that a tag's cost stays linear in its length.
  void CheckUnique(std::string_view name, const Byte* at) {
    constexpr std::size_t kCompareUpTo = 16;
    bool seen = false;
    if (attributeNames_.size() < kCompareUpTo) {
      for (std::string_view other : attributeNames_) seen = seen || other == name;
    } else {
      if (attributeNames_.size() == kCompareUpTo) {
        names_.clear();
        for (std::string_view other : attributeNames_) names_.insert(other);
      }
      seen = !names_.insert(name).second;
    }
    if (seen) Fail(at, "the attribute '" + std::string(name) + "' appears twice in a start tag");
  }

  // A start tag after its '<'.
  void ScanStartTag() {
    EndText();
    const std::string_view name = ScanName();
    const Byte* raw = p_;  // the attributes' text, kept as it is for the tree
    attributeNames_.clear();
    bool empty = false;
    const Byte* rawEnd;
    for (;;) {
      const bool blank = SkipBlanks();
      if (p_ >= end_) FailEnd("a start tag");
      rawEnd = p_;
      if (*p_ == '>') {
        ++p_;
        break;
      }
      if (*p_ == '/') {
        ++p_;
        Expect('>', "'>' after '/' in a start tag");
        empty = true;
        break;
      }
      if (!blank) Fail(p_, "expected a blank, '>' or \"/>\" in a start tag");
      const Byte* at = p_;
      const std::string_view attributeName = ScanName();
      SkipBlanks();
      Expect('=', "'=' after an attribute name");
      SkipBlanks();
      if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) Fail(p_, "expected a quoted attribute value");
      CheckUnique(attributeName, at);
      attributeNames_.push_back(attributeName);
      SkipAttributeValue();
    }
    CountNodes(1 + attributeNames_.size());
    const std::size_t depth = open_.size() + 1;
    if (KeepsElementAt(depth)) {
      XmlNode* element = state_.NewNode(XmlKind::kElement);
      state_.SetName(element, name);
      state_.SetRawAttributes(element,
                              std::string_view(reinterpret_cast<const char*>(raw),
                                               static_cast<std::size_t>(rawEnd - raw)),
                              static_cast<std::uint32_t>(attributeNames_.size()));
      AppendNode(current_, element);
      if (!empty) current_ = element;
    }
    if (!empty) open_.push_back(name);
  }

  // An end tag after its "</".
  void ScanEndTag() {
    EndText();
    const Byte* at = p_;
    const std::string_view name = ScanName();
    if (name != open_.back()) {
      Fail(at, "the end tag </" + std::string(name) + "> does not close <" +
                   std::string(open_.back()) + ">");
    }
    SkipBlanks();
    Expect('>', "'>' at the end of an end tag");
    if (KeepsElementAt(open_.size())) current_ = current_->parent;
    open_.pop_back();
  }

  // Everything inside the root element, after its start tag.
  void ScanContent() {
    while (!open_.empty()) {
      if (p_ >= end_) FailEnd(("the element <" + std::string(open_.back()) + ">").c_str());
      if (*p_ != '<') {
        ScanCharData();
        continue;
      }
      if (end_ - p_ < 2) FailEnd("markup");
      const Byte next = p_[1];
      if (next == '/') {
        p_ += 2;
        ScanEndTag();
      } else if (next == '?') {
        p_ += 2;
        ScanInstruction();
      } else if (LooksAt("<!--")) {
        p_ += 4;
        ScanComment();
      } else if (LooksAt("<![CDATA[")) {
        p_ += 9;
        ScanCData();
      } else if (next == '!') {
        Fail(p_, "markup declarations are not allowed in content");
      } else {
        ++p_;
        ScanStartTag();
      }
    }
  }

  const Byte* const begin_;
  const Byte* p_;
  const Byte* const end_;
  const std::size_t maxNodes_;
  const bool keepAll_;
  const std::size_t keptDepth_;  // elements nested deeper are read, not kept
  XmlDocState& state_;
  bool (*const readsAsIs_)(std::string_view);  // null: the text has been converted already
  std::string* const declaredEncoding_;        // receives an encoding readsAsIs_ refused
  XmlNode* current_;  // the innermost open element that is kept, or the document
  bool v11_ = false;
  std::size_t nodes_ = 0;
  std::vector<std::string_view> open_;            // names of the open elements, outermost first
  std::vector<std::string_view> attributeNames_;  // of the current start tag
  std::unordered_set<std::string_view> names_;    // of a start tag with many attributes
  // The text node being read: a run of the document, or the copy in text_.
  bool inText_ = false;
  bool textCopied_ = false;
  const char* textStart_ = nullptr;
  std::size_t textSize_ = 0;
  std::string text_;
  std::string section_;  // a comment, CDATA section or instruction whose line ends were replaced
};

// The character a reference stands for (the reference is well-formed), as UTF-8; its length.
int DecodeReference(const char*& p, char* out) {
  ++p;  // '&'
  if (*p == '#') {
    ++p;
    const bool hex = *p == 'x';
    if (hex) ++p;
    char32_t value = 0;
    for (; *p != ';'; ++p) {
      const char c = *p;
      const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    ++p;
    return EncodeUtf8(value, out);
  }
  static const struct {
    const char* name;
    char value;
  } kPredefined[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
  for (const auto& entity : kPredefined) {
    const std::size_t length = std::strlen(entity.name);
    if (std::strncmp(p, entity.name, length) == 0) {
      p += length;
      out[0] = entity.value;
      return 1;
    }
  }
  return 0;  // not reached for a document that was read
}

}  // namespace

// Calls check(character, first) for each character of utf8; false when utf8 is not valid UTF-8 or
// a check fails.
template <class Check>
bool EachCharacter(std::string_view utf8, Check check) {
  const auto* p = reinterpret_cast<const Byte*>(utf8.data());
  const Byte* const end = p + utf8.size();
  for (bool first = true; p < end; first = false) {
    char32_t c = *p;
    int length = 1;
    if (c >= 0x80) {
      length = DecodeUtf8(p, end, c);
      if (length == 0) return false;
    }
    if (!check(c, first)) return false;
    p += length;
  }
  return true;
}

bool IsXml10Version(std::string_view version) {
  return version.size() > 2 && version.substr(0, 2) == "1." && version != "1.1" &&
         version.substr(2).find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsXmlNameText(std::string_view utf8, bool v11) {
  const ByteTables& tables = Tables();
  return !utf8.empty() && EachCharacter(utf8, [&](char32_t c, bool first) {
    if (c < 0x80) return (tables.name[c] & (first ? kNameStart : kNameChar)) != 0;
    return IsNameCharBeyondAscii(c, v11, first);
  });
}

bool IsXmlCharText(std::string_view utf8) {
  return EachCharacter(utf8, [](char32_t c, bool) { return IsLiteralChar(c, false); });
}

std::string ReplaceNonXmlChars(std::string_view utf8) {
  if (IsXmlCharText(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const Byte*>(utf8.data());
  const Byte* const end = p + utf8.size();
  while (p < end) {
    char32_t c = *p;
    int length = 1;
    if (c >= 0x80) length = DecodeUtf8(p, end, c);
    if (length == 0 || !IsLiteralChar(c, false)) {
      out += "\xEF\xBF\xBD";
      p += length == 0 ? 1 : length;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    p += length;
  }
  return out;
}

bool IsUtf8WithoutNul(std::string_view utf8) {
  return EachCharacter(utf8, [](char32_t c, bool) { return c != 0; });
}

void DecodeStartTagAttributes(std::string_view raw, bool v11, std::string& scratch,
                              void (*add)(void*, std::string_view, std::string_view, bool),
                              void* context) {
  const char* p = raw.data();
  const char* const end = raw.data() + raw.size();
  auto blank = [end, v11](const char* at) {
    return BlankLength(reinterpret_cast<const Byte*>(at), reinterpret_cast<const Byte*>(end), v11);
  };
  while (p < end) {
    while (const int length = blank(p)) p += length;
    if (p >= end) return;
    const char* name = p;
    while (*p != '=' && blank(p) == 0) ++p;
    const std::string_view attributeName(name, static_cast<std::size_t>(p - name));
    while (*p != '\'' && *p != '"') ++p;  // blanks, '=' and blanks
    const char quote = *p++;
    const char* value = p;
    const char* run = p;
    bool copying = false;
    auto flush = [&](const char* to) {
      if (!copying) {
        scratch.clear();
        copying = true;
      }
      scratch.append(run, static_cast<std::size_t>(to - run));
    };
    const ByteTables& tables = Tables();
    while (*p != quote) {
      const auto c = static_cast<Byte>(*p);
      if (!tables.valueStop[c]) {  // the common case: a plain character
        ++p;
        continue;
      }
      if (c == '&') {
        flush(p);
        char buffer[4];
        const int length = DecodeReference(p, buffer);
        scratch.append(buffer, static_cast<std::size_t>(length));
        run = p;
      } else if (c == '\t' || c == '\n' || c == '\r') {
        flush(p);
        scratch.push_back(' ');
        ++p;
        if (c == '\r' && *p == '\n') {
          ++p;
        } else if (c == '\r' && v11 && static_cast<Byte>(p[0]) == 0xC2 &&
                   static_cast<Byte>(p[1]) == 0x85) {
          p += 2;
        }
        run = p;
      } else if (v11 && c == 0xC2 && static_cast<Byte>(p[1]) == 0x85) {  // NEL
        flush(p);
        scratch.push_back(' ');
        p += 2;
        run = p;
      } else if (v11 && c == 0xE2 && static_cast<Byte>(p[1]) == 0x80 &&
                 static_cast<Byte>(p[2]) == 0xA8) {  // LS
        flush(p);
        scratch.push_back(' ');
        p += 3;
        run = p;
      } else {
        ++p;
      }
    }
    if (copying) {
      flush(p);
      add(context, attributeName, scratch, false);
    } else {
      add(context, attributeName, std::string_view(value, static_cast<std::size_t>(p - value)),
          true);
    }
    ++p;  // the closing quote
  }
}

XmlScanResult ScanUtf8Document(XmlKeep keep, std::size_t maxNodes, XmlDocState& state,
                               bool (*readsAsIs)(std::string_view encoding),
                               std::string* declaredEncoding) {
  Scanner scanner(state.source(), keep, maxNodes, state, readsAsIs, declaredEncoding);
  try {
    scanner.Run();
    return XmlScanResult::kParsed;
  } catch (const Failure& failure) {
    QorFail(E_FAIL, scanner.Position(failure.at) + ": " + failure.message);
  } catch (const TooManyNodes&) {
    QorFail(E_FAIL, "the document has more than " + std::to_string(maxNodes) + " nodes");
  } catch (const OtherEncoding&) {
    return XmlScanResult::kOtherEncoding;
  } catch (const std::bad_alloc&) {
    QorFail(E_FAIL, "out of memory");
  }
  return XmlScanResult::kFailed;
}

}  // namespace qor_xml
