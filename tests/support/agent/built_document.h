// Documents that a test needs as objects (a cached command element, a request's document, a
// document to dump), built from a plain description with the agent's own document builder on a
// new DOM builder of the framework.
// Thread-safety: each call makes its own document.
#pragma once

#include "QorXMLDOM.h"
#include "VelTarvoXmlElement.h"

namespace test_support {

struct BuiltDocument {
  QorIDOMDocument_var document;
  QorIDOMElement_var root;  // the document's root element, which keeps the document alive
};

// The document whose root is root; both handles null when it cannot be built.
BuiltDocument BuildDocument(const VelTarvoXmlElement& root);

}  // namespace test_support
