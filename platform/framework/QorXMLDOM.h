// DOM interfaces of the framework's XML services: nodes, elements, documents and node lists.
// Objects come from a QorIXMLDOMDocumentBuilder (QorXMLFactory.h); each node keeps its document
// alive.
// Thread-safety: a document and its nodes belong to one thread at a time.
#pragma once

#include "QorBaseUnknown.h"
#include "QorUnicodeString.h"
#include "QorVar.h"

class QorIDOMNode;
class QorIDOMElement;
class QorIDOMDocument;
class QorIDOMNodeList;
QOR_DECLARE_VAR(QorIDOMNode);
QOR_DECLARE_VAR(QorIDOMElement);
QOR_DECLARE_VAR(QorIDOMDocument);
QOR_DECLARE_VAR(QorIDOMNodeList);

class QorIDOMNode : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(QorIDOMNode)
  enum NodeType { kElement = 1, kText = 3, kCData = 4, kComment = 8, kDocument = 9, kOther = 0 };

  virtual HRESULT GetNodeName(QorUnicodeString& name) = 0;
  virtual HRESULT GetNodeType(int& type) = 0;
  // Text of the node and its descendants (text and CDATA).
  virtual HRESULT GetTextContent(QorUnicodeString& text) = 0;
  // Appends child as the last child; the child must belong to the same document.
  virtual HRESULT AppendChild(QorIDOMNode_var child) = 0;
  virtual HRESULT GetChildNodes(QorIDOMNodeList_var& children) = 0;
  // S_FALSE and an empty handle when there is none.
  virtual HRESULT GetParentNode(QorIDOMNode_var& parent) = 0;
};

class QorIDOMElement : public virtual QorIDOMNode {
 public:
  QOR_INTERFACE(QorIDOMElement)
  // An absent attribute gives S_OK and an empty value.
  virtual HRESULT GetAttribute(const QorUnicodeString& name, QorUnicodeString& value) = 0;
  virtual HRESULT HasAttribute(const QorUnicodeString& name, bool& present) = 0;
  // New attributes keep the order in which they were set; setting one again keeps its place.
  virtual HRESULT SetAttribute(const QorUnicodeString& name, const QorUnicodeString& value) = 0;
  virtual HRESULT GetAttributeCount(int& count) = 0;
  // The index-th attribute in document order (for a built element: the order of SetAttribute).
  virtual HRESULT GetAttributeAt(int index, QorUnicodeString& name, QorUnicodeString& value) = 0;
  // All descendant elements of that name ("*" for any) in document order.
  virtual HRESULT GetElementsByTagName(const QorUnicodeString& name, QorIDOMNodeList_var& list) = 0;
};

class QorIDOMDocument : public virtual QorIDOMNode {
 public:
  QOR_INTERFACE(QorIDOMDocument)
  // E_FAIL and an empty handle when the document has no root element.
  virtual HRESULT GetDocumentElement(QorIDOMElement_var& root) = 0;
  virtual HRESULT CreateElement(const QorUnicodeString& name, QorIDOMElement_var& element) = 0;
  virtual HRESULT CreateTextNode(const QorUnicodeString& text, QorIDOMNode_var& node) = 0;
};

class QorIDOMNodeList : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(QorIDOMNodeList)
  virtual HRESULT GetLength(int& length) = 0;
  // E_INVALIDARG for an index out of range.
  virtual HRESULT Item(int index, QorIDOMNode_var& node) = 0;
};
