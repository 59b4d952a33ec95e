// The document tree of the XML services.
#include "XmlDocState.h"

#include <algorithm>

namespace qor_xml {
namespace {

// Builds the document tree: XmlDocState hands out nodes from blocks it owns, and the free
// functions link them by raw pointers. Unlinking a node therefore never frees it; its memory goes
// with the document.
constexpr std::size_t kFirstBlock = 16;  // a thin request or a small command document
constexpr std::size_t kLargestBlock = 4096;

}  // namespace

XmlAttribute* XmlNode::FindAttribute(std::string_view attributeName) {
  for (XmlAttribute& attribute : attributes) {
    if (attribute.name == attributeName) return &attribute;
  }
  return nullptr;
}

XmlNode* XmlNode::FirstElementChild() const {
  for (XmlNode* child = first; child != nullptr; child = child->next) {
    if (child->kind == XmlKind::kElement) return child;
  }
  return nullptr;
}

void DetachNode(XmlNode* node) {
  XmlNode* parent = node->parent;
  if (parent == nullptr) return;
  (node->previous ? node->previous->next : parent->first) = node->next;
  (node->next ? node->next->previous : parent->last) = node->previous;
  node->parent = node->previous = node->next = nullptr;
}

void AppendNode(XmlNode* parent, XmlNode* child) {
  // Must come before parent->last is read: if child already is the last child, it would otherwise
  // become its own previous sibling.
  DetachNode(child);
  child->parent = parent;
  child->previous = parent->last;
  (parent->last ? parent->last->next : parent->first) = child;
  parent->last = child;
}

// Uses blocks_ and both counters, which are declared before document_ and so are already
// initialised.
XmlDocState::XmlDocState() : document_(NewNode(XmlKind::kDocument)) {}

XmlNode* XmlDocState::NewNode(XmlKind kind) {
  // True on the first call too (0 == 0). Blocks hold 16, 32, 64 and so on up to 4096 nodes; a full
  // block stays where it is, so node pointers remain valid.
  if (usedInBlock_ == blockSize_) {
    blockSize_ = blockSize_ == 0 ? kFirstBlock : std::min(blockSize_ * 2, kLargestBlock);
    blocks_.emplace_back(new XmlNode[blockSize_]);
    usedInBlock_ = 0;
  }
  XmlNode* node = &blocks_.back()[usedInBlock_++];
  node->kind = kind;
  return node;
}

}  // namespace qor_xml
