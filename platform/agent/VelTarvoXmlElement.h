// VelTarvoXmlElement: an element to build as a document with the framework's XML services (its
// attributes in order, its text, its child elements), and the one function that builds it. For
// the documents the agent's own pieces make: the request processor's thin response and failure
// document, the listener's launch reply, the built-in handlers' responses and messages.
// Thread-safety: values, and a function that touches only the document it makes.
#pragma once

#include <vector>

#include "QorXMLFactory.h"

struct VelTarvoXmlAttribute {
  QorUnicodeString name;
  QorUnicodeString value;
  // A value the document cannot hold (not XML text) leaves the attribute out instead of failing
  // the build.
  bool optional = false;
};

struct VelTarvoXmlElement {
  QorUnicodeString name;
  std::vector<VelTarvoXmlAttribute> attributes;
  QorUnicodeString text;  // no text node when empty
  std::vector<VelTarvoXmlElement> children;
};

// The call that ended a build: "CreateDocument", "CreateElement", "SetAttribute", "AppendChild"
// or "CreateTextNode", the element it was made for (empty for "CreateDocument"), and whether it
// was made for that element's text.
struct VelTarvoXmlBuildFailure {
  const char* call = nullptr;
  QorUnicodeString element;
  bool forText = false;
};

// Makes a new document with builder whose root is root. Each element is created, given its
// attributes, appended to its parent (the root to the document), then given its text and its
// children, in order. The first call that fails ends the build and gives its result (E_FAIL when
// it succeeded without an object); failure, when given, names it.
HRESULT VelTarvoBuildXmlDocument(QorIXMLDOMDocumentBuilder_var& builder,
                                 const VelTarvoXmlElement& root, QorIDOMDocument_var& document,
                                 VelTarvoXmlBuildFailure* failure = nullptr);
