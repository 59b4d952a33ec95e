// The framework's own reader of documents encoded in UTF-8: it checks that a document is
// well-formed (XML 1.0 or 1.1, no document type declaration) and builds the document tree straight
// from the bytes, in one pass whose cost grows with the document's size alone (duplicate
// attributes are found through a hash set, nesting is followed without recursion). Documents in
// any other encoding are left to Xerces-C (XmlParser.cpp), whose readers know them all.
// Owned by the parser (internal).
// Thread-safety: each call stands alone; the tree it fills belongs to the calling thread.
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
  kFailed,         // error says why: "line L, column C: ..." or the node limit
  kOtherEncoding,  // not UTF-8: nothing was read into the tree
};

// Reads bytes (with or without a UTF-8 byte order mark) into state, which must be a new document.
// A document counts as UTF-8 when it has no byte order mark of another encoding, does not open in
// the code units of UTF-16 or UCS-4, and its XML declaration, if any, names no encoding or
// "UTF-8". More than maxNodes nodes (elements, attributes, texts, comments, instructions) fail.
XmlScanResult ScanUtf8Document(std::string_view bytes, XmlKeep keep, std::size_t maxNodes,
                               XmlDocState& state, std::string& error);

}  // namespace qor_xml
