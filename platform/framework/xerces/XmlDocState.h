// The framework's document tree: nodes with UTF-8 names and texts, attributes in document or
// setting order, linked to parent and siblings. Xerces-C scans the text (XmlParser.h); the tree is
// our own, since building a Xerces-C DOM cost more than the scan itself and kept attributes sorted
// by name, while callers rely on their order.
// Owned by a shared XmlDocState (std::shared_ptr): every node of a document lives as long as the
// document, held by the document wrapper and every node wrapper.
// Thread-safety: a document belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor_xml {

enum class XmlKind : unsigned char { kDocument, kElement, kText, kCData, kComment, kInstruction };

struct XmlAttribute {
  std::string name;
  std::string value;
};

struct XmlNode {
  XmlKind kind = XmlKind::kText;
  std::string name;                      // element: tag name; instruction: target
  std::string value;                     // text, CDATA, comment, instruction data
  std::vector<XmlAttribute> attributes;  // element: document order, then setting order
  XmlNode* parent = nullptr;
  XmlNode* first = nullptr;  // first child
  XmlNode* last = nullptr;   // last child
  XmlNode* previous = nullptr;
  XmlNode* next = nullptr;

  // The attribute of that name, or null.
  XmlAttribute* FindAttribute(std::string_view attributeName);
  // The first element child, or null.
  XmlNode* FirstElementChild() const;
};

// Takes node out of its parent's children (nothing when it has no parent).
void DetachNode(XmlNode* node);
// Makes child the last child of parent, taking it out of where it was first.
void AppendNode(XmlNode* parent, XmlNode* child);

class XmlDocState {
 public:
  XmlDocState();
  XmlDocState(const XmlDocState&) = delete;
  XmlDocState& operator=(const XmlDocState&) = delete;

  XmlNode* document() { return document_; }
  // A node of this document, not yet in the tree.
  XmlNode* NewNode(XmlKind kind);

  std::string xmlVersion;  // of the XML declaration; empty without one (read as "1.0")

 private:
  // Nodes are made in blocks that grow with the document and are freed with it.
  std::vector<std::unique_ptr<XmlNode[]>> blocks_;
  std::size_t blockSize_ = 0;
  std::size_t usedInBlock_ = 0;
  XmlNode* document_ = nullptr;
};
using XmlDocRef = std::shared_ptr<XmlDocState>;

}  // namespace qor_xml
