// The DOM wrappers: node, element, document and node list components over Xerces-C.
#include "XmlDomNodes.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <string>
#include <vector>

#include "QorCheck.h"
#include "XmlRuntime.h"
#include "XmlTreeWalk.h"

// Presents Xerces-C DOM nodes as framework components. A wrapper holds the shared document state
// and a raw node pointer, never a copy of the content, so a change made through one wrapper shows
// through every other wrapper of that node. WrapNode picks the wrapper class from the node's type,
// and NodeRefOf goes back from a component to its node. Names and texts from callers pass through
// XmlText before Xerces-C sees them. Methods that change the tree or create nodes turn DOM
// exceptions into result codes, and the setting order of attributes is kept in the document state.
XERCES_CPP_NAMESPACE_USE

namespace qor_xml {
namespace {

const XMLCh kAnyName[] = {'*', 0};

HRESULT RefuseDom(const char* what, const DOMException& e) {
  return RefuseWith(E_INVALIDARG, std::string(what) + ": " + ToUtf8(e.getMessage()));
}

// Holding state_ keeps the document, and with it the raw node pointers, alive even after the
// caller has let go of every other wrapper.
class XmlNodeList final : public QorBaseUnknown, public QorIDOMNodeList {
 public:
  XmlNodeList(XmlDocRef state, std::vector<DOMNode*> nodes)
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
    // With three nodes, 0 to 2 are accepted; -1 and 3 return E_INVALIDARG with node already
    // cleared.
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return E_INVALIDARG;
    // A wrapper is made on each call, so asking twice for one index gives two components over the
    // same DOM node.
    node = WrapNode(state_, nodes_[static_cast<std::size_t>(index)]);
    return S_OK;
  }

 private:
  XmlDocRef state_;
  std::vector<DOMNode*> nodes_;  // a snapshot; nodes live as long as their document
};

QorIDOMNodeList_var MakeList(const XmlDocRef& state, std::vector<DOMNode*> nodes) {
  QorIDOMNodeList_var list;
  list.Attach(new XmlNodeList(state, std::move(nodes)));
  return list;
}

// The operations of every node, on top of the interface I (QorIDOMNode or one derived from it).
template <class I>
class XmlNodeImpl : public QorBaseUnknown, public I, public XmlNodeRef {
 public:
  XmlNodeImpl(XmlDocRef state, DOMNode* node) : XmlNodeRef(std::move(state), node) {}

  // QorIDOMNode
  HRESULT GetNodeName(QorUnicodeString& name) override {
    name = ToQor(node_->getNodeName());
    return S_OK;
  }
  HRESULT GetNodeType(int& type) override {
    switch (node_->getNodeType()) {
      case DOMNode::ELEMENT_NODE:
        type = QorIDOMNode::kElement;
        break;
      case DOMNode::TEXT_NODE:
        type = QorIDOMNode::kText;
        break;
      case DOMNode::CDATA_SECTION_NODE:
        type = QorIDOMNode::kCData;
        break;
      case DOMNode::COMMENT_NODE:
        type = QorIDOMNode::kComment;
        break;
      case DOMNode::DOCUMENT_NODE:
        type = QorIDOMNode::kDocument;
        break;
      // Processing instructions and entity references, among others, end up here.
      default:
        type = QorIDOMNode::kOther;
        break;
    }
    return S_OK;
  }
  HRESULT GetTextContent(QorUnicodeString& text) override {
    switch (node_->getNodeType()) {
      case DOMNode::ELEMENT_NODE:
      case DOMNode::DOCUMENT_NODE:
      case DOMNode::ENTITY_REFERENCE_NODE:
      case DOMNode::DOCUMENT_FRAGMENT_NODE: {
        // Containers have no value of their own in the DOM, so their text is gathered from the
        // text and CDATA nodes below: <a>x<!--c--><b>y</b></a> gives "xy". It is collected as
        // UTF-16 and converted once at the end.
        std::u16string collected;
        VisitDescendants(node_, [&collected](DOMNode* n) {
          const DOMNode::NodeType kind = n->getNodeType();
          if (kind == DOMNode::TEXT_NODE || kind == DOMNode::CDATA_SECTION_NODE) {
            collected += n->getNodeValue();
          }
          return kind != DOMNode::COMMENT_NODE && kind != DOMNode::PROCESSING_INSTRUCTION_NODE;
        });
        text = QorUnicodeString(ToUtf8(collected.c_str(), collected.size()));
        return S_OK;
      }
      default:
        // Text, CDATA, comments and processing instructions carry their own value, so asking a
        // comment directly does return its text, although its parent's text leaves it out.
        text = ToQor(node_->getNodeValue());
        return S_OK;
    }
  }
  HRESULT AppendChild(QorIDOMNode_var child) override {
    // The child may be any implementation of the interface; only one that is also an XmlNodeRef
    // has a DOM node that can be linked in.
    XmlNodeRef* ref = NodeRefOf(child.ptr());
    if (ref == nullptr) return RefuseWith(E_INVALIDARG, "AppendChild: no node of this framework");
    // Compares the state objects themselves, not their content: two documents parsed from the same
    // text are still different documents. A node linked across them would not be kept alive by its
    // new tree's state.
    if (ref->state() != state_) {
      return RefuseWith(E_INVALIDARG, "AppendChild: the node belongs to another document");
    }
    // Starts at this node, so appending a node to itself is refused on the first step and an
    // ancestor on a later one.
    for (DOMNode* up = node_; up != nullptr; up = up->getParentNode()) {
      if (up == ref->node()) {
        return RefuseWith(E_INVALIDARG, "AppendChild: a node cannot hold itself or an ancestor");
      }
    }
    try {
      // A child that already has a parent is moved, not copied: the DOM takes it out of its old
      // place first. Other breaches of structure, such as a second root element under the
      // document, arrive as a DOMException.
      node_->appendChild(ref->node());
    } catch (const DOMException& e) {
      return RefuseDom("AppendChild", e);
    } catch (const OutOfMemoryException&) {
      return RefuseWith(E_OUTOFMEMORY, "AppendChild: out of memory");
    }
    return S_OK;
  }
  HRESULT GetChildNodes(QorIDOMNodeList_var& children) override {
    // Copied into a vector, so a caller can append or move children while going through the list
    // without disturbing its indices.
    std::vector<DOMNode*> nodes;
    for (DOMNode* n = node_->getFirstChild(); n != nullptr; n = n->getNextSibling()) {
      nodes.push_back(n);
    }
    children = MakeList(state_, std::move(nodes));
    return S_OK;
  }
  HRESULT GetParentNode(QorIDOMNode_var& parent) override {
    DOMNode* up = node_->getParentNode();
    // The document itself, and a created node not yet appended, have no parent. That is S_FALSE,
    // which is not a failure code, so callers must check for the empty parent.
    if (up == nullptr) {
      parent.Clear();
      return S_FALSE;
    }
    parent = WrapNode(state_, up);
    return S_OK;
  }

 protected:
  ~XmlNodeImpl() override = default;
};

class XmlPlainNode final : public XmlNodeImpl<QorIDOMNode> {
 public:
  using XmlNodeImpl::XmlNodeImpl;
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlPlainNode, QorIDOMNode>(this, iid, out);
  }
};

class XmlElement final : public XmlNodeImpl<QorIDOMElement> {
 public:
  // element_ is the same node as the base's node_, kept under its element type so that the
  // attribute calls need no cast.
  XmlElement(XmlDocRef state, DOMElement* element)
      : XmlNodeImpl(std::move(state), element), element_(element) {}

  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlElement, QorIDOMNode, QorIDOMElement>(this, iid, out);
  }

  // QorIDOMElement
  HRESULT GetAttribute(const QorUnicodeString& name, QorUnicodeString& value) override {
    XmlText xmlName;
    value = QorUnicodeString();
    if (!xmlName.Assign(name.view())) return RefuseWith(E_INVALIDARG, "GetAttribute: invalid name");
    // An absent attribute and one set to "" look the same here; HasAttribute tells them apart.
    value = ToQor(element_->getAttribute(xmlName.c_str()));  // empty when absent
    return S_OK;
  }
  HRESULT HasAttribute(const QorUnicodeString& name, bool& present) override {
    XmlText xmlName;
    present = false;
    if (!xmlName.Assign(name.view())) return RefuseWith(E_INVALIDARG, "HasAttribute: invalid name");
    present = element_->hasAttribute(xmlName.c_str());
    return S_OK;
  }
  HRESULT SetAttribute(const QorUnicodeString& name, const QorUnicodeString& value) override {
    XmlText xmlName;
    XmlText xmlValue;
    // Both texts are checked before the element is touched, so a refused call leaves it unchanged.
    if (!xmlName.Assign(name.view()) || !xmlValue.Assign(value.view()) ||
        !IsXmlText(xmlValue.c_str(), xmlValue.size())) {
      return RefuseWith(E_INVALIDARG, "SetAttribute: the name or value is not valid XML text");
    }
    // Has to be asked before setAttribute, after which the attribute exists in either case.
    const bool isNew = element_->getAttributeNode(xmlName.c_str()) == nullptr;
    try {
      element_->setAttribute(xmlName.c_str(), xmlValue.c_str());
    } catch (const DOMException& e) {
      return RefuseDom("SetAttribute", e);
    } catch (const OutOfMemoryException&) {
      return RefuseWith(E_OUTOFMEMORY, "SetAttribute: out of memory");
    }
    // Only a new attribute is added to the order. Setting a, b and then a again keeps a first,
    // with its new value, and does not list it twice.
    if (isNew) {
      state_->attributeOrder[element_].push_back(element_->getAttributeNode(xmlName.c_str()));
    }
    return S_OK;
  }
  HRESULT GetAttributeCount(int& count) override {
    count = static_cast<int>(OrderedAttributes(*state_, element_).size());
    return S_OK;
  }
  HRESULT GetAttributeAt(int index, QorUnicodeString& name, QorUnicodeString& value) override {
    // The same ordered list that GetAttributeCount measures, so valid indices run from 0 to count
    // - 1. It is a reference into the document state, not a copy.
    const std::vector<DOMAttr*>& ordered = OrderedAttributes(*state_, element_);
    name = QorUnicodeString();
    value = QorUnicodeString();
    if (index < 0 || static_cast<std::size_t>(index) >= ordered.size()) return E_INVALIDARG;
    const DOMAttr* attr = ordered[static_cast<std::size_t>(index)];
    name = ToQor(attr->getName());
    value = ToQor(attr->getValue());
    return S_OK;
  }
  HRESULT GetElementsByTagName(const QorUnicodeString& name, QorIDOMNodeList_var& list) override {
    XmlText xmlName;
    list.Clear();
    if (!xmlName.Assign(name.view())) {
      return RefuseWith(E_INVALIDARG, "GetElementsByTagName: invalid name");
    }
    // Only the whole name "*" is a wildcard; "a*" is compared literally and matches no element.
    // The comparison is by full node name, so a prefix counts: "item" does not find "x:item".
    const bool any = XMLString::equals(xmlName.c_str(), kAnyName);
    std::vector<DOMNode*> found;
    VisitDescendants(element_, [&](DOMNode* n) {
      if (n->getNodeType() == DOMNode::ELEMENT_NODE &&
          (any || XMLString::equals(n->getNodeName(), xmlName.c_str()))) {
        found.push_back(n);
      }
      return true;
    });
    list = MakeList(state_, std::move(found));
    return S_OK;
  }

 private:
  DOMElement* element_;
};

class XmlDocument final : public XmlNodeImpl<QorIDOMDocument> {
 public:
  explicit XmlDocument(const XmlDocRef& state) : XmlNodeImpl(state, state->doc) {}

  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlDocument, QorIDOMNode, QorIDOMDocument>(this, iid, out);
  }

  // QorIDOMDocument
  HRESULT GetDocumentElement(QorIDOMElement_var& root) override {
    root.Clear();
    DOMElement* element = state_->doc->getDocumentElement();
    // A document whose root has not been appended yet has none; root stays empty and the call
    // fails.
    if (element == nullptr) return RefuseWith(E_FAIL, "the document has no root element");
    root.Attach(new XmlElement(state_, element));
    return S_OK;
  }
  HRESULT CreateElement(const QorUnicodeString& name, QorIDOMElement_var& element) override {
    XmlText xmlName;
    element.Clear();
    if (!xmlName.Assign(name.view()))
      return RefuseWith(E_INVALIDARG, "CreateElement: invalid name");
    try {
      // The element belongs to the document from now on but stands outside the tree until
      // AppendChild places it. A name that is not a legal XML name makes createElement throw,
      // which becomes E_INVALIDARG.
      element.Attach(new XmlElement(state_, state_->doc->createElement(xmlName.c_str())));
    } catch (const DOMException& e) {
      return RefuseDom("CreateElement", e);
    } catch (const OutOfMemoryException&) {
      return RefuseWith(E_OUTOFMEMORY, "CreateElement: out of memory");
    }
    return S_OK;
  }
  HRESULT CreateTextNode(const QorUnicodeString& text, QorIDOMNode_var& node) override {
    XmlText xmlText;
    node.Clear();
    // Checked here because the DOM's createTextNode accepts characters that XML cannot represent,
    // such as most control characters.
    if (!xmlText.Assign(text.view()) || !IsXmlText(xmlText.c_str(), xmlText.size())) {
      return RefuseWith(E_INVALIDARG, "CreateTextNode: the text is not valid XML text");
    }
    try {
      node.Attach(new XmlPlainNode(state_, state_->doc->createTextNode(xmlText.c_str())));
    } catch (const DOMException& e) {
      return RefuseDom("CreateTextNode", e);
    } catch (const OutOfMemoryException&) {
      return RefuseWith(E_OUTOFMEMORY, "CreateTextNode: out of memory");
    }
    return S_OK;
  }
};

}  // namespace

// A null node gives an empty reference rather than an error. The static_cast to DOMElement rests
// on the node type just tested.
QorIDOMNode_var WrapNode(const XmlDocRef& state, DOMNode* node) {
  QorIDOMNode_var wrapped;
  if (node == nullptr) return wrapped;
  switch (node->getNodeType()) {
    case DOMNode::ELEMENT_NODE:
      wrapped.Attach(new XmlElement(state, static_cast<DOMElement*>(node)));
      break;
    case DOMNode::DOCUMENT_NODE:
      // The document wrapper takes its node from state, so node must be the document of that same
      // state.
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
  document.Attach(new XmlDocument(state));
  return document;
}

// The cast goes sideways, from the interface to XmlNodeRef, a separate base of the same wrapper,
// so it needs run-time type information. A null object or one of another class gives null, which
// AppendChild refuses.
XmlNodeRef* NodeRefOf(QorIUnknown* object) {
  return object ? dynamic_cast<XmlNodeRef*>(object) : nullptr;
}

}  // namespace qor_xml
