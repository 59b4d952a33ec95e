// Walks of a document subtree without recursion, so that a deeply nested document cannot exhaust
// the stack. Used by the DOM wrappers and the writer (internal).
// Thread-safety: as the document walked (one thread at a time).
#pragma once

#include "XmlDocState.h"

namespace qor_xml {

// Calls enter(node) for every descendant of root in document order, and leave(node) once its
// descendants are done. enter returns false to skip the node's descendants (leave still runs).
template <class Enter, class Leave>
void WalkDescendants(const XmlNode* root, Enter enter, Leave leave) {
  const XmlNode* node = root->first;
  while (node != nullptr) {
    const XmlNode* child = enter(node) ? node->first : nullptr;
    if (child != nullptr) {
      node = child;
      continue;
    }
    // Done with node: leave it and every ancestor that has no further sibling.
    while (true) {
      leave(node);
      if (node->next != nullptr) {
        node = node->next;
        break;
      }
      node = node->parent;
      if (node == nullptr || node == root) return;
    }
  }
}

template <class Enter>
void VisitDescendants(const XmlNode* root, Enter enter) {
  WalkDescendants(root, enter, [](const XmlNode*) {});
}

}  // namespace qor_xml
