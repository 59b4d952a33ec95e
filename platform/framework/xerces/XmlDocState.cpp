// The document holder of the XML services.
#include "XmlDocState.h"

#include <xercesc/dom/DOM.hpp>

#include <algorithm>

XERCES_CPP_NAMESPACE_USE

namespace qor_xml {

XmlDocState::~XmlDocState() {
  if (doc) doc->release();
}

const std::vector<DOMAttr*>& OrderedAttributes(XmlDocState& state, const DOMElement* element) {
  static const std::vector<DOMAttr*> kNone;
  const DOMNamedNodeMap* map = element->getAttributes();
  const XMLSize_t count = map ? map->getLength() : 0;
  auto found = state.attributeOrder.find(element);
  if (found == state.attributeOrder.end()) {
    if (count == 0) return kNone;
    found = state.attributeOrder.emplace(element, std::vector<DOMAttr*>()).first;
  }
  std::vector<DOMAttr*>& ordered = found->second;
  // Every attribute goes through the recorded order; should one ever have bypassed it, it still
  // shows, after the recorded ones.
  if (ordered.size() != count) {
    for (XMLSize_t i = 0; i < count; ++i) {
      auto* attr = static_cast<DOMAttr*>(map->item(i));
      if (std::find(ordered.begin(), ordered.end(), attr) == ordered.end()) {
        ordered.push_back(attr);
      }
    }
  }
  return ordered;
}

}  // namespace qor_xml
