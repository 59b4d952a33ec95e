// The framework's own reader of XML text in UTF-8: it checks that a document is well-formed (XML
// 1.1, or 1.0 for any other version "1.x"; no document type declaration) and builds the document
// tree straight from the bytes, in one pass whose cost grows with the document's size alone
// (duplicate attributes are found through a hash set, nesting is followed without recursion). A
// document in another encoding is first converted to UTF-8 with a Xerces-C transcoder
// (XmlTranscoding.h). Owned by the parser (internal). Thread-safety: each call stands alone; the
// tree it fills belongs to the calling thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "XmlDocState.h"

namespace qor_xml {

// What a scan keeps of the document in the tree. Either way the whole document is read and
// checked, and the node limit counts every node.
enum class XmlKeep {
  kAll,
  // The root element with its attributes, and the root's child elements with theirs: what a reader
  // of a command document's root needs, at a fraction of the tree's memory.
  kRootAndChildren,
};

enum class XmlScanResult {
  kParsed,
  kFailed,         // the last error says why: "line L, column C: ..." or the node limit
  kOtherEncoding,  // the XML declaration names another encoding: nothing was read into the tree
};

// Reads the document's source (state.source(): UTF-8 with or without a byte order mark) into
// state, which must be a new document; the tree's names and texts may point into the source.
// readsAsIs null: the source has been converted to UTF-8 already, from whatever encoding its XML
// declaration names. Otherwise a declaration that names an encoding for which readsAsIs is false
// gives kOtherEncoding and the name in declaredEncoding (a document without a declaration, or
// whose declaration names no encoding, is read as it is).
// More than maxNodes nodes (elements, attributes, texts, comments, instructions) fail.
XmlScanResult ScanUtf8Document(XmlKeep keep, std::size_t maxNodes, XmlDocState& state,
                               bool (*readsAsIs)(std::string_view encoding),
                               std::string* declaredEncoding);

// The attributes in the text of a start tag that ScanUtf8Document has read (from after the
// element's name to before its end), in order: add(context, name, value, inRaw) for each, with the
// value normalised (references replaced, blanks and line ends as spaces). inRaw: the value is a
// view of raw; otherwise it is in scratch, valid until the next call of add.
void DecodeStartTagAttributes(std::string_view raw, bool v11, std::string& scratch,
                              void (*add)(void*, std::string_view, std::string_view, bool),
                              void* context);

// Whether an XML declaration's version is read by the rules of XML 1.0: "1." and digits, other
// than "1.1".
bool IsXml10Version(std::string_view version);

// Checks of texts given to the DOM, in UTF-8, by the same rules as the reader: a name of the XML
// version's rules; valid UTF-8 of characters an XML 1.0 document may hold; valid UTF-8 without a
// NUL character.
bool IsXmlNameText(std::string_view utf8, bool v11);
bool IsXmlCharText(std::string_view utf8);
// utf8 with each character an XML 1.0 document cannot hold, and each byte that is not part of
// valid UTF-8, replaced by U+FFFD.
std::string ReplaceNonXmlChars(std::string_view utf8);
bool IsUtf8WithoutNul(std::string_view utf8);

}  // namespace qor_xml
