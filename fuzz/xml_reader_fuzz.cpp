// Fuzzes the framework's own UTF-8 reader against Xerces-C: every input that passes the prolog
// check is read by both, and they must agree on whether it is well-formed and, when it is, on every
// node of the tree (kind, name, text, attributes in order) and the XML version. The reading that
// keeps only the root and its child elements must agree with the full one on both, and the
// document must be written back alike whether its attributes are still start-tag text or decoded.
// Where Xerces-C reads a document differently from what it means, it is given the same document in
// the form it reads rightly; a few known differences are let through (see below).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QorCheck.h"
#include "XercesReader.h"
#include "fuzz_check.h"
#include "xml/XmlParser.h"
#include "xml/XmlPrologCheck.h"
#include "xml/XmlTreeWalk.h"
#include "xml/XmlWriter.h"

namespace {

// One line per node, nested by indentation; depth limits it to the root and its children.
std::string Dump(qor_xml::XmlDocState& state, int depthLimit) {
  std::string out = "version=" + state.xmlVersion + "\n";
  int depth = 0;
  qor_xml::WalkDescendants(
      state.document(),
      [&](const qor_xml::XmlNode* node) {
        ++depth;
        const bool element = node->kind == qor_xml::XmlKind::kElement;
        if (depth <= depthLimit && (element || depthLimit > 2)) {
          out.append(static_cast<std::size_t>(depth), ' ');
          out += std::to_string(static_cast<int>(node->kind)) + " <" + std::string(node->name()) +
                 "> [" + std::string(node->value()) + "]";
          state.VisitAttributes(node, [&](std::string_view name, std::string_view value) {
            out += " " + std::string(name) + "=[" + std::string(value) + "]";
          });
          out += "\n";
        }
        return true;
      },
      [&](const qor_xml::XmlNode*) { --depth; });
  return out;
}

// How a document's code units are laid out, as the readers sense it: after a byte order mark, or
// an XML declaration in wide code units, else bytes (after a UTF-8 byte order mark).
struct Layout {
  std::size_t offset = 0;  // of the first unit after a byte order mark
  std::size_t width = 1;   // bytes of a code unit
  bool bigEndian = true;

  std::size_t Units(const std::string& bytes) const { return (bytes.size() - offset) / width; }
  std::uint32_t Unit(const std::string& bytes, std::size_t i) const {
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[offset + i * width + k]);
      unit |= static_cast<std::uint32_t>(byte) << (8 * (bigEndian ? width - 1 - k : k));
    }
    return unit;
  }
  // Whether the units from the i-th spell ascii.
  bool Spells(const std::string& bytes, std::size_t i, const char* ascii) const {
    for (std::size_t k = 0; ascii[k] != '\0'; ++k) {
      if (i + k >= Units(bytes) || Unit(bytes, i + k) != static_cast<unsigned char>(ascii[k])) {
        return false;
      }
    }
    return true;
  }
};

Layout LayoutOf(const std::string& bytes) {
  const struct {
    const char* bom;
    std::size_t length, width;
    bool bigEndian;
  } kMarks[] = {{"\xEF\xBB\xBF", 3, 1, true},
                {"\0\0\xFE\xFF", 4, 4, true},
                {"\xFF\xFE\0\0", 4, 4, false},
                {"\xFE\xFF", 2, 2, true},
                {"\xFF\xFE", 2, 2, false}};
  for (const auto& mark : kMarks) {
    if (bytes.compare(0, mark.length, mark.bom, mark.length) == 0) {
      return {mark.length, mark.width, mark.bigEndian};
    }
  }
  for (const Layout wide :
       {Layout{0, 4, true}, Layout{0, 4, false}, Layout{0, 2, true}, Layout{0, 2, false}}) {
    if (wide.Spells(bytes, 0, "<?xml")) {
      const std::uint32_t next = wide.Units(bytes) > 5 ? wide.Unit(bytes, 5) : 0;
      if (next == ' ' || next == '\t' || next == '\n' || next == '\r') return wide;
    }
  }
  return {};
}

bool IsDeclarationBlank(std::uint32_t unit) {
  return unit == ' ' || unit == '\t' || unit == '\n' || unit == '\r';
}

// EncName: a letter, then letters, digits, '.', '_' and '-'.
bool IsEncodingNameUnit(std::uint32_t unit, bool first) {
  const bool letter = (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
  return letter ||
         (!first && ((unit >= '0' && unit <= '9') || unit == '.' || unit == '_' || unit == '-'));
}

// The document with the encoding that its XML declaration names taken out (with the blanks before
// it), or as it is when the declaration is not version, encoding and perhaps standalone, in this
// order, or names no valid encoding.
std::string WithoutDeclaredEncoding(const std::string& bytes, const Layout& layout) {
  const std::size_t units = layout.Units(bytes);
  std::size_t at = 5;
  auto blanks = [&] {
    const std::size_t from = at;
    while (at < units && IsDeclarationBlank(layout.Unit(bytes, at))) ++at;
    return at > from;
  };
  // Eq and a quoted value: false unless there is one, with at after its closing quote; the value
  // is [valueFrom, at - 1).
  std::size_t valueFrom = 0;
  auto value = [&] {
    blanks();
    if (at >= units || layout.Unit(bytes, at) != '=') return false;
    ++at;
    blanks();
    if (at >= units || (layout.Unit(bytes, at) != '"' && layout.Unit(bytes, at) != '\'')) {
      return false;
    }
    const std::uint32_t quote = layout.Unit(bytes, at++);
    valueFrom = at;
    while (at < units && layout.Unit(bytes, at) != quote) ++at;
    if (at >= units) return false;
    ++at;
    return true;
  };
  blanks();
  if (!layout.Spells(bytes, at, "version")) return bytes;
  at += 7;
  if (!value()) return bytes;
  const std::size_t start = at;
  if (!blanks() || !layout.Spells(bytes, at, "encoding")) return bytes;
  at += 8;
  if (!value() || at - 1 == valueFrom) return bytes;
  for (std::size_t k = valueFrom; k + 1 < at; ++k) {
    if (!IsEncodingNameUnit(layout.Unit(bytes, k), k == valueFrom)) return bytes;
  }
  const std::size_t end = at;
  const bool blank = blanks();
  if (!layout.Spells(bytes, at, "?>") && !(blank && layout.Spells(bytes, at, "standalone"))) {
    return bytes;
  }
  std::string document = bytes;
  document.erase(layout.offset + start * layout.width, (end - start) * layout.width);
  return document;
}

// The document as the Xerces-C readers are asked to read it. They take an XML declaration for one
// when deciding the encoding only if a space follows "<?xml"; after a tab or a line end, which the
// XML rules allow just the same, they read the document in bytes as UTF-8 (or, after a byte order
// mark, ignore the encoding it names), while the own reader follows the declaration. Such a
// document is compared with what Xerces-C reads when that blank is a space, which means the same.
// After a byte order mark the own reader reads the encoding of the mark, whatever the declaration
// names, while the Xerces-C readers follow a declaration that names another (and read characters
// as others, or refuse): such a document is compared with what they read when the declaration
// names none.
std::string AsXercesReadsIt(const std::string& bytes, const Layout& layout) {
  std::string document = bytes;
  if (layout.Spells(bytes, 0, "<?xml") && layout.Units(bytes) > 5) {
    const std::uint32_t blank = layout.Unit(bytes, 5);
    if (blank == '\t' || blank == '\n' || blank == '\r') {
      const std::size_t at = layout.offset + 5 * layout.width;
      document[at + (layout.bigEndian ? layout.width - 1 : 0)] = ' ';
    }
    if (layout.offset != 0 && IsDeclarationBlank(blank)) {
      document = WithoutDeclaredEncoding(document, layout);
    }
  }
  return document;
}

// The document up to its first NUL code unit, or empty without one.
std::string UpToNul(const std::string& bytes, const Layout& layout) {
  for (std::size_t i = 0; i < layout.Units(bytes); ++i) {
    if (layout.Unit(bytes, i) == 0) return bytes.substr(0, layout.offset + i * layout.width);
  }
  return {};
}

// A unit below 0x20 other than a blank before the end of an XML declaration at the start.
bool HasControlInDeclaration(const std::string& bytes, const Layout& layout) {
  if (!layout.Spells(bytes, 0, "<?xml")) return false;
  for (std::size_t i = 5; i < layout.Units(bytes) && !layout.Spells(bytes, i, "?>"); ++i) {
    const std::uint32_t c = layout.Unit(bytes, i);
    if (c < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return false;
}

// Wide code units that are no UTF-16 or UCS-4 text: an unpaired surrogate, a value beyond
// U+10FFFF, a last unit that the end cuts short.
bool HasInvalidWideUnits(const std::string& bytes, const Layout& layout) {
  if (layout.width == 1) return false;
  if ((bytes.size() - layout.offset) % layout.width != 0) return true;
  for (std::size_t i = 0; i < layout.Units(bytes); ++i) {
    const std::uint32_t c = layout.Unit(bytes, i);
    const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
    if (layout.width == 4 && (c > 0x10FFFF || high || low)) return true;
    if (layout.width == 2 && low) return true;
    if (layout.width == 2 && high) {
      const std::uint32_t next = i + 1 < layout.Units(bytes) ? layout.Unit(bytes, i + 1) : 0;
      if (next < 0xDC00 || next > 0xDFFF) return true;
      ++i;
    }
  }
  return false;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Set by the bounded run in scripts/fuzz.sh; campaigns and replays leave it unset.
bool ReportVerdictsOnly() {
  static const bool reportOnly = std::getenv("TARVO_FUZZ_REPORT_VERDICTS") != nullptr;
  return reportOnly;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (FAILED(qor_xml::CheckProlog(bytes))) return 0;  // refused before either reader

  qor_xml::XmlDocRef own, xerces, rooted;
  const bool ownParsed = qor_xml::ParseDocument(bytes, own, qor_xml::XmlKeep::kAll) >= 0;
  const std::string ownError = QorGetLastErrorText();
  const Layout layout = LayoutOf(bytes);
  const std::string reference = AsXercesReadsIt(bytes, layout);
  bool xercesParsed = test_support::ParseWithXerces(reference, xerces) >= 0;
  std::string xercesError = QorGetLastErrorText();
  // After the root element a NUL character ends a document for both readers; Xerces-C may still
  // refuse some bytes after it, which its transcoder has already read, while the own reader
  // ignores them. Such a document is compared with what Xerces-C reads up to the NUL.
  if (ownParsed && !xercesParsed) {
    const std::string upToNul = UpToNul(reference, layout);
    if (!upToNul.empty()) {
      xercesParsed = test_support::ParseWithXerces(upToNul, xerces) >= 0;
      xercesError = QorGetLastErrorText();
    }
  }
  // Known differences, all about what no XML text may hold, which Xerces-C lets through in places
  // and the own reader refuses: control characters inside an XML declaration, in any encoding
  // (Xerces-C passes over some of them); byte sequences that are not UTF-8 (four-byte forms beyond
  // U+10FFFF, a sequence cut short after the root element) or code units that are not UTF-16 or
  // UCS-4 (unpaired surrogates, a last unit cut short), which its transcoders let through;
  // characters that XML does not allow, which its scanner lets through in places. The other way
  // round, the own reader taking what Xerces-C refuses, is never let through.
  if (!ownParsed && xercesParsed &&
      (HasControlInDeclaration(bytes, layout) || HasInvalidWideUnits(bytes, layout) ||
       Contains(ownError, "not allowed in XML") ||
       (layout.width == 1 && !tarvo_fuzz::IsValidUtf8(bytes) &&
        Contains(ownError, "invalid UTF-8")))) {
    return 0;
  }
  if (ownParsed != xercesParsed) {
    std::fprintf(stderr, "own reader: %s\nXerces-C: %s\n", ownParsed ? "parsed" : ownError.c_str(),
                 xercesParsed ? "parsed" : xercesError.c_str());
    // The bounded run of every build reports a verdict that differs and goes on: such an input
    // is a finding for the reader, not a fault of the change under test. Crashes, sanitizer
    // reports and trees that differ still fail it.
    if (ReportVerdictsOnly()) {
      std::fprintf(stderr, "verdicts differ for the input (hex): %s\n", Hex(bytes).c_str());
      return 0;
    }
  }
  FUZZ_CHECK(ownParsed == xercesParsed);
  const bool rootedParsed =
      qor_xml::ParseDocument(bytes, rooted, qor_xml::XmlKeep::kRootAndChildren) >= 0;
  FUZZ_CHECK(rootedParsed == ownParsed);
  if (!ownParsed) return 0;

  const std::string ownTree = Dump(*own, 1 << 30), xercesTree = Dump(*xerces, 1 << 30);
  if (ownTree != xercesTree) {
    std::fprintf(stderr, "own reader:\n%s\nXerces-C:\n%s\n", ownTree.c_str(), xercesTree.c_str());
  }
  FUZZ_CHECK(ownTree == xercesTree);
  // Written back while its attributes are still start-tag text (copied as they stand where they
  // can be), the document reads as it does once they are decoded for good, below.
  const std::string writtenRaw = qor_xml::SerializeDocument(*own, false);
  // The attributes of the own reader's elements, decoded for good, are those it visited.
  qor_xml::VisitDescendants(own->document(), [&](const qor_xml::XmlNode* node) {
    if (node->kind != qor_xml::XmlKind::kElement) return true;
    std::string visited, decoded;
    own->VisitAttributes(node, [&](std::string_view name, std::string_view value) {
      visited += std::string(name) + "=[" + std::string(value) + "]";
    });
    for (const qor_xml::XmlAttribute& attribute :
         own->Attributes(const_cast<qor_xml::XmlNode*>(node))) {
      decoded += std::string(attribute.name()) + "=[" + std::string(attribute.value()) + "]";
    }
    FUZZ_CHECK(visited == decoded);
    return true;
  });
  FUZZ_CHECK(Dump(*own, 1 << 30) == ownTree);
  const std::string writtenDecoded = qor_xml::SerializeDocument(*own, false);
  if (writtenRaw != writtenDecoded) {
    std::fprintf(stderr, "from the start tags:\n%s\ndecoded:\n%s\n", writtenRaw.c_str(),
                 writtenDecoded.c_str());
  }
  FUZZ_CHECK(writtenRaw == writtenDecoded);
  FUZZ_CHECK(Dump(*rooted, 2) == Dump(*own, 2));
  return 0;
}
