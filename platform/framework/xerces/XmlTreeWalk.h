// Walks of a Xerces-C subtree without recursion, so that a deeply nested document cannot exhaust
// the stack. Used by the DOM wrappers and the writer (internal).
// Thread-safety: as the document walked (one thread at a time).
#pragma once

#include <xercesc/dom/DOMNode.hpp>

namespace qor_xml {

// Calls enter(node) for every descendant of root in document order, and leave(node) once its
// descendants are done. enter returns false to skip the node's descendants (leave still runs).
template <class Enter, class Leave>
void WalkDescendants(xercesc::DOMNode* root, Enter enter, Leave leave) {
  xercesc::DOMNode* node = root->getFirstChild();
  while (node != nullptr) {
    xercesc::DOMNode* child = enter(node) ? node->getFirstChild() : nullptr;
    if (child != nullptr) {
      node = child;
      continue;
    }
    // Done with node: leave it and every ancestor that has no further sibling.
    while (true) {
      leave(node);
      if (xercesc::DOMNode* next = node->getNextSibling()) {
        node = next;
        break;
      }
      node = node->getParentNode();
      if (node == nullptr || node == root) return;
    }
  }
}

template <class Enter>
void VisitDescendants(xercesc::DOMNode* root, Enter enter) {
  WalkDescendants(root, enter, [](xercesc::DOMNode*) {});
}

}  // namespace qor_xml
