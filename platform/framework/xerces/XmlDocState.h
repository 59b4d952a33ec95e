// One Xerces-C document and what the framework keeps beside it: the order of each element's
// attributes (Xerces-C keeps them sorted by name; callers rely on document or setting order).
// Shared by the document wrapper and every node wrapper of the document (std::shared_ptr), so the
// Xerces-C document lives while any wrapper does.
// Thread-safety: a document belongs to one thread at a time.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <memory>
#include <unordered_map>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMAttr;
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace qor_xml {

using AttributeOrder =
    std::unordered_map<const xercesc::DOMElement*, std::vector<xercesc::DOMAttr*>>;

struct XmlDocState {
  XmlDocState() = default;
  XmlDocState(const XmlDocState&) = delete;
  XmlDocState& operator=(const XmlDocState&) = delete;
  ~XmlDocState();

  xercesc::DOMDocument* doc = nullptr;  // owned; released with the state
  // Attribute nodes of each element that has attributes, in document or setting order.
  AttributeOrder attributeOrder;
};
using XmlDocRef = std::shared_ptr<XmlDocState>;

// The element's attributes in order (document order when parsed, setting order when built);
// valid until the element's attributes change.
const std::vector<xercesc::DOMAttr*>& OrderedAttributes(XmlDocState& state,
                                                        const xercesc::DOMElement* element);

}  // namespace qor_xml
