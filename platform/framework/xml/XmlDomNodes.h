// The framework's DOM components over its document tree: one wrapper class per kind (element,
// document, any other node) and the node list. Each wrapper holds its document state, so the
// document lives while any wrapper does.
// Owned by whoever holds the handles; wrappers are made on demand and are cheap.
// Thread-safety: a document and its nodes belong to one thread at a time.
#pragma once

#include "QorXMLDOM.h"
#include "XmlDocState.h"

namespace qor_xml {

// What every node wrapper of the framework carries; found behind a handle with dynamic_cast.
class XmlNodeRef {
 public:
  XmlNodeRef(XmlDocRef state, XmlNode* node) : state_(std::move(state)), node_(node) {}
  XmlNodeRef(const XmlNodeRef&) = delete;
  XmlNodeRef& operator=(const XmlNodeRef&) = delete;
  virtual ~XmlNodeRef() = default;

  const XmlDocRef& state() const { return state_; }
  XmlNode* node() const { return node_; }

 protected:
  XmlDocRef state_;
  XmlNode* node_;
};

// The wrapper of node: an element wrapper (QorIDOMElement) for an element, a document wrapper
// (QorIDOMDocument) for the document, a plain node wrapper otherwise.
QorIDOMNode_var WrapNode(const XmlDocRef& state, XmlNode* node);
// The document wrapper of state.
QorIDOMDocument_var WrapDocument(const XmlDocRef& state);
// The framework's node behind object; null when object is null or not one of the framework's.
XmlNodeRef* NodeRefOf(QorIUnknown* object);

}  // namespace qor_xml
