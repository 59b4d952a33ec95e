// The DOM wrappers: node, element, document and node list components over the document tree.
#include "XmlDomNodes.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "QorCheck.h"
#include "XmlScanner.h"
#include "XmlTreeWalk.h"

namespace qor_xml {
namespace {

// A name that may stand for an element or attribute in a document of that XML version.
bool IsXmlName(std::string_view name, const XmlDocState& state) {
  // Only the exact version text "1.1" selects the 1.1 name rules; an empty version, which a newly
  // created document has, falls under the 1.0 rules.
  return IsXmlNameText(name, state.xmlVersion == "1.1");
}

// Text that an XML 1.0 document may hold: valid UTF-8 of allowed characters.
bool IsDocumentText(std::string_view text) {
  return IsXmlCharText(text);
}

// A name to look up: valid UTF-8 without NUL (anything else can name nothing).
bool IsLookupName(std::string_view name) {
  return IsUtf8WithoutNul(name);
}

// May parent hold child? The tree of a document: one element at the top, beside comments and
// instructions; elements hold anything but a document; other nodes hold nothing.
bool MayHold(const XmlNode* parent, const XmlNode* child) {
  // Refusing a document under every parent keeps the document node at the top of its tree.
  if (child->kind == XmlKind::kDocument) return false;
  switch (parent->kind) {
    case XmlKind::kDocument: {
      if (child->kind == XmlKind::kComment || child->kind == XmlKind::kInstruction) return true;
      if (child->kind != XmlKind::kElement) return false;
      // A second element is refused, but the present root may be appended again: in a document
      // holding a root and then a comment, that moves the root behind the comment.
      const XmlNode* root = parent->FirstElementChild();
      return root == nullptr || root == child;
    }
    // Documents were ruled out above. Loops are not looked for here; AppendChild rules them out
    // before it asks.
    case XmlKind::kElement:
      return true;
    default:
      return false;
  }
}

// Null tells GetNodeName to take the name stored in the node instead.
const char* NodeNameOf(const XmlNode* node) {
  switch (node->kind) {
    case XmlKind::kDocument:
      return "#document";
    case XmlKind::kText:
      return "#text";
    case XmlKind::kCData:
      return "#cdata-section";
    case XmlKind::kComment:
      return "#comment";
    default:
      return nullptr;  // elements and instructions have names of their own
  }
}

// Nodes appended or moved after the list was made change neither its length nor its order, so a
// caller may move children while stepping through it. The list shares ownership of the document,
// which keeps its bare node pointers valid even when the caller has dropped every other handle.
class XmlNodeList final : public QorBaseUnknown, public QorIDOMNodeList {
 public:
  XmlNodeList(XmlDocRef state, std::vector<XmlNode*> nodes)
      : state_(std::move(state)), nodes_(std::move(nodes)) {}

  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlNodeList, QorIDOMNodeList>(this, iid, out);
  }

  // QorIDOMNodeList
  HRESULT GetLength(int& length) override {
    length = static_cast<int>(nodes_.size());
    return S_OK;
  }
  HRESULT Item(int index, QorIDOMNode_var& node) override {
    node.Clear();
    // The sign is tested before the cast to an unsigned type. With two nodes, 0 and 1 pass, while
    // -1 and 2 return E_INVALIDARG with node already cleared.
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return E_INVALIDARG;
    // A new wrapper is made on each call, so asking twice for one index gives two objects over the
    // same node.
    node = WrapNode(state_, nodes_[static_cast<std::size_t>(index)]);
    return S_OK;
  }

 private:
  XmlDocRef state_;
  std::vector<XmlNode*> nodes_;  // a snapshot; nodes live as long as their document
};

QorIDOMNodeList_var MakeList(const XmlDocRef& state, std::vector<XmlNode*> nodes) {
  QorIDOMNodeList_var list;
  list.Attach(new XmlNodeList(state, std::move(nodes)));
  return list;
}

// The operations of every node, on top of the interface I (QorIDOMNode or one derived from it).
template <class I>
class XmlNodeImpl : public QorBaseUnknown, public I, public XmlNodeRef {
 public:
  // The node must belong to state: node_ is a bare pointer, and only the shared state_ keeps its
  // memory alive.
  XmlNodeImpl(XmlDocRef state, XmlNode* node) : XmlNodeRef(std::move(state), node) {}

  // QorIDOMNode
  HRESULT GetNodeName(QorUnicodeString& name) override {
    // Kinds with a fixed DOM name use it; elements and instructions give their tag name or target.
    const char* fixed = NodeNameOf(node_);
    name = fixed ? QorUnicodeString(fixed) : QorUnicodeString(node_->name());
    return S_OK;
  }
  HRESULT GetNodeType(int& type) override {
    switch (node_->kind) {
      case XmlKind::kElement:
        type = QorIDOMNode::kElement;
        break;
      case XmlKind::kText:
        type = QorIDOMNode::kText;
        break;
      case XmlKind::kCData:
        type = QorIDOMNode::kCData;
        break;
      case XmlKind::kComment:
        type = QorIDOMNode::kComment;
        break;
      case XmlKind::kDocument:
        type = QorIDOMNode::kDocument;
        break;
      // Instructions end up here, as they have no type code of their own in this mapping.
      default:
        type = QorIDOMNode::kOther;
        break;
    }
    return S_OK;
  }
  HRESULT GetTextContent(QorUnicodeString& text) override {
    // Nodes that are neither element nor document answer with their own value, so a comment's text
    // can be read directly although it is left out of its parent's text.
    if (node_->kind != XmlKind::kElement && node_->kind != XmlKind::kDocument) {
      text = QorUnicodeString(node_->value());
      return S_OK;
    }
    std::string collected;
    // Only text and CDATA count, at whatever depth: an element holding a comment "c" and a child
    // element with the text "y" gives "y".
    VisitDescendants(node_, [&collected](const XmlNode* n) {
      if (n->kind == XmlKind::kText || n->kind == XmlKind::kCData) collected += n->value();
      return true;
    });
    text = QorUnicodeString(std::move(collected));
    return S_OK;
  }
  // All checks come before the one step that changes the tree, so a refused call leaves both nodes
  // where they were.
  HRESULT AppendChild(QorIDOMNode_var child) override {
    XmlNodeRef* ref = NodeRefOf(child.ptr());
    if (ref == nullptr) return QorFail(E_INVALIDARG, "AppendChild: no node of this framework");
    // Nodes are freed with their own document, so linking one from another document would leave a
    // dangling pointer once that document goes.
    if (ref->state() != state_) {
      return QorFail(E_INVALIDARG, "AppendChild: the node belongs to another document");
    }
    // The walk starts at this node itself, so it catches both self and ancestors. Without it the
    // moved branch would become a ring cut off from the document, and walks up its parents would
    // not end.
    for (const XmlNode* up = node_; up != nullptr; up = up->parent) {
      if (up == ref->node()) {
        return QorFail(E_INVALIDARG, "AppendChild: a node cannot hold itself or an ancestor");
      }
    }
    if (!MayHold(node_, ref->node())) {
      return QorFail(E_INVALIDARG, "AppendChild: this node cannot hold such a child");
    }
    // A child that already has a place is taken out of it first, so appending an existing child
    // moves it to the end.
    AppendNode(node_, ref->node());
    return S_OK;
  }
  HRESULT GetChildNodes(QorIDOMNodeList_var& children) override {
    std::vector<XmlNode*> nodes;
    for (XmlNode* n = node_->first; n != nullptr; n = n->next) nodes.push_back(n);
    children = MakeList(state_, std::move(nodes));
    return S_OK;
  }
  HRESULT GetParentNode(QorIDOMNode_var& parent) override {
    // The document node has no parent, and neither has a created node before it is appended.
    // S_FALSE is a success code, so FAILED() does not catch this case; callers must look at the
    // code or the empty handle.
    if (node_->parent == nullptr) {
      parent.Clear();
      return S_FALSE;
    }
    parent = WrapNode(state_, node_->parent);
    return S_OK;
  }

 protected:
  ~XmlNodeImpl() override = default;
};

// Serves text, CDATA, comments and instructions, which need nothing beyond the common node
// operations.
class XmlPlainNode final : public XmlNodeImpl<QorIDOMNode> {
 public:
  using XmlNodeImpl::XmlNodeImpl;
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlPlainNode, QorIDOMNode>(this, iid, out);
  }
};

// Attribute lookups and changes go through the document state, which decodes a parsed element's
// start tag when needed; this wrapper keeps no attribute data itself.
class XmlElement final : public XmlNodeImpl<QorIDOMElement> {
 public:
  using XmlNodeImpl::XmlNodeImpl;

  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlElement, QorIDOMNode, QorIDOMElement>(this, iid, out);
  }

  // QorIDOMElement
  HRESULT GetAttribute(const QorUnicodeString& name, QorUnicodeString& value) override {
    value = QorUnicodeString();
    // The lookup runs first and the name is checked only on a miss, so a hit costs no validation.
    // An absent attribute and one set to "" both give S_OK with an empty value; HasAttribute tells
    // them apart.
    if (const XmlAttribute* found = state_->FindAttribute(node_, name.view())) {
      value = QorUnicodeString(found->value());
      return S_OK;
    }
    if (!IsLookupName(name.view())) return QorFail(E_INVALIDARG, "GetAttribute: invalid name");
    return S_OK;  // absent: empty
  }
  HRESULT HasAttribute(const QorUnicodeString& name, bool& present) override {
    present = state_->FindAttribute(node_, name.view()) != nullptr;
    if (!present && !IsLookupName(name.view())) {
      return QorFail(E_INVALIDARG, "HasAttribute: invalid name");
    }
    return S_OK;
  }
  HRESULT SetAttribute(const QorUnicodeString& name, const QorUnicodeString& value) override {
    const XmlAttribute* found = state_->FindAttribute(node_, name.view());
    // A name that is already present is not checked again; the value is checked each time.
    if ((found == nullptr && !IsXmlName(name.view(), *state_)) || !IsDocumentText(value.view())) {
      return QorFail(E_INVALIDARG, "SetAttribute: the name or value is not valid XML text");
    }
    // A std::length_error becomes an HRESULT here, so that it does not pass through the interface
    // to the caller.
    try {
      state_->SetAttribute(node_, name.view(), value.view());  // an existing one keeps its place
    } catch (const std::length_error&) {
      return QorFail(E_INVALIDARG, "SetAttribute: the value is too large");
    }
    return S_OK;
  }
  HRESULT GetAttributeCount(int& count) override {
    // The count stands in the node even while the attributes are undecoded, so asking for it does
    // not decode them.
    count = static_cast<int>(node_->attributeCount);
    return S_OK;
  }
  HRESULT GetAttributeAt(int index, QorUnicodeString& name, QorUnicodeString& value) override {
    name = QorUnicodeString();
    value = QorUnicodeString();
    // The bounds test uses the stored count, so a bad index fails before Attributes() has to
    // decode anything.
    if (index < 0 || static_cast<std::uint32_t>(index) >= node_->attributeCount) {
      return E_INVALIDARG;
    }
    const XmlAttribute& attribute = state_->Attributes(node_)[static_cast<std::size_t>(index)];
    name = QorUnicodeString(attribute.name());
    value = QorUnicodeString(attribute.value());
    return S_OK;
  }
  HRESULT GetElementsByTagName(const QorUnicodeString& name, QorIDOMNodeList_var& list) override {
    list.Clear();
    // The lookup rule is used rather than the XML name rule because "*" has to pass; it matches
    // every element.
    if (!IsLookupName(name.view())) {
      return QorFail(E_INVALIDARG, "GetElementsByTagName: invalid name");
    }
    const std::string_view wanted = name.view();
    const bool any = wanted == "*";
    std::vector<XmlNode*> found;
    VisitDescendants(node_, [&](const XmlNode* n) {
      // Names are compared whole, prefix included: "b" does not find "a:b".
      if (n->kind == XmlKind::kElement && (any || n->name() == wanted)) {
        found.push_back(const_cast<XmlNode*>(n));
      }
      return true;
    });
    list = MakeList(state_, std::move(found));
    return S_OK;
  }
};

// Stands for the state's own document node, so several document wrappers of one state show the
// same tree.
class XmlDocument final : public XmlNodeImpl<QorIDOMDocument> {
 public:
  explicit XmlDocument(const XmlDocRef& state) : XmlNodeImpl(state, state->document()) {}

  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlDocument, QorIDOMNode, QorIDOMDocument>(this, iid, out);
  }

  // QorIDOMDocument
  HRESULT GetDocumentElement(QorIDOMElement_var& root) override {
    root.Clear();
    XmlNode* element = node_->FirstElementChild();
    // A document from CreateDocument has no root until an element is appended to it.
    if (element == nullptr) return QorFail(E_FAIL, "the document has no root element");
    root.Attach(new XmlElement(state_, element));
    return S_OK;
  }
  HRESULT CreateElement(const QorUnicodeString& name, QorIDOMElement_var& element) override {
    element.Clear();
    // Checked before NewNode, because a node once made stays in the document's memory until the
    // document is freed, even if it is never appended.
    if (!IsXmlName(name.view(), *state_)) {
      return QorFail(E_INVALIDARG, "CreateElement: invalid name");
    }
    XmlNode* node = state_->NewNode(XmlKind::kElement);
    state_->SetName(node, name.view());
    element.Attach(new XmlElement(state_, node));
    return S_OK;
  }
  HRESULT CreateTextNode(const QorUnicodeString& text, QorIDOMNode_var& node) override {
    node.Clear();
    if (!IsDocumentText(text.view())) {
      return QorFail(E_INVALIDARG, "CreateTextNode: the text is not valid XML text");
    }
    XmlNode* created = state_->NewNode(XmlKind::kText);
    try {
      // On a length error the new node stays unattached in the document and is freed with it.
      state_->SetValue(created, text.view());
    } catch (const std::length_error&) {
      return QorFail(E_INVALIDARG, "CreateTextNode: the text is too large");
    }
    node.Attach(new XmlPlainNode(state_, created));
    return S_OK;
  }
};

}  // namespace

// The node must belong to state. A null node gives an empty handle, and each call makes a new
// wrapper, so compare node() pointers rather than handles to see whether two stand for the same
// node.
QorIDOMNode_var WrapNode(const XmlDocRef& state, XmlNode* node) {
  QorIDOMNode_var wrapped;
  if (node == nullptr) return wrapped;
  switch (node->kind) {
    case XmlKind::kElement:
      wrapped.Attach(new XmlElement(state, node));
      break;
    case XmlKind::kDocument:
      wrapped.Attach(new XmlDocument(state));
      break;
    default:
      wrapped.Attach(new XmlPlainNode(state, node));
      break;
  }
  return wrapped;
}

QorIDOMDocument_var WrapDocument(const XmlDocRef& state) {
  QorIDOMDocument_var document;
  // The state must not be null, as the wrapper's constructor asks it for its document node.
  document.Attach(new XmlDocument(state));
  return document;
}

XmlNodeRef* NodeRefOf(QorIUnknown* object) {
  // A cast across to a sibling base: XmlNodeImpl derives from both the interface and XmlNodeRef,
  // while a foreign implementation yields null. The pointer is borrowed and lasts only as long as
  // object.
  return object ? dynamic_cast<XmlNodeRef*>(object) : nullptr;
}

}  // namespace qor_xml
