// Fuzzes the framework's own UTF-8 reader against Xerces-C: every input that passes the prolog
// check is read by both, and they must agree on whether it is well-formed and, when it is, on every
// node of the tree (kind, name, text, attributes in order) and the XML version. The reading that
// keeps only the root and its child elements must agree with the full one on both, and the
// document must be written back alike whether its attributes are still start-tag text or decoded.
// Known differences are let through (see below).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QorCheck.h"
#include "fuzz_check.h"
#include "xerces/XmlParser.h"
#include "xerces/XmlPrologCheck.h"
#include "xerces/XmlTreeWalk.h"
#include "xerces/XmlWriter.h"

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

// A document that does not open in the code units of UTF-16 or UCS-4.
bool OpensInBytes(const std::string& bytes) {
  if (bytes.size() < 4) return true;
  if (bytes.compare(0, 2, "\xFE\xFF") == 0 || bytes.compare(0, 2, "\xFF\xFE") == 0) return false;
  return bytes.find('\0') > 3;
}

// A byte below 0x20 other than a blank before the end of an XML declaration at the start.
bool HasControlInDeclaration(const std::string& bytes) {
  const std::size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  if (bytes.compare(start, 5, "<?xml") != 0) return false;
  const std::size_t end = std::min(bytes.find("?>", start), bytes.size());
  for (std::size_t i = start; i < end; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return false;
}

// The own reader's reasons for text that holds what no XML text may: an invalid encoding, a
// character outside XML's set, or a fault inside the XML declaration.
bool RefusesCharactersXmlCannotHold(const std::string& error) {
  for (const char* reason : {"is not valid UTF-", "invalid UTF-8", "not allowed in XML",
                             "the XML declaration", "the declaration's"}) {
    if (error.find(reason) != std::string::npos) return true;
  }
  return false;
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
  const bool ownParsed = qor_xml::ParseWithoutPrologCheck(bytes, own, qor_xml::XmlKeep::kAll) >= 0;
  const std::string ownError = QorGetLastErrorText();
  const bool xercesParsed =
      qor_xml::ParseWithoutPrologCheck(bytes, xerces, qor_xml::XmlKeep::kAll, true) >= 0;
  const std::string xercesError = QorGetLastErrorText();
  // Known differences, all about bytes or characters that no XML text may hold, which Xerces-C
  // lets through in places and the own reader refuses. After the root element a NUL byte ends a
  // document for both readers; Xerces-C may still refuse some bytes after it, which its transcoder
  // has already read, while the own reader ignores them. Control characters inside an XML
  // declaration, in any encoding: Xerces-C passes over some of them. Byte sequences that are not
  // UTF-8 (four-byte forms beyond U+10FFFF) or UTF-16 (unpaired surrogates), and characters that
  // XML does not allow: its transcoders and scanner let some through. The other way round, the own
  // reader taking what Xerces-C refuses, is never let through.
  if (ownParsed && !xercesParsed && bytes.find('\0') != std::string::npos) return 0;
  if (!ownParsed && xercesParsed &&
      (HasControlInDeclaration(bytes) || RefusesCharactersXmlCannotHold(ownError) ||
       (OpensInBytes(bytes) && !tarvo_fuzz::IsValidUtf8(bytes)))) {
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
      qor_xml::ParseWithoutPrologCheck(bytes, rooted, qor_xml::XmlKeep::kRootAndChildren) >= 0;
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
