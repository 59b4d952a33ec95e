// The option lists the library passes to the framework's XML services: parse without validation
// (the whole document, or only its root and the root's children), write in UTF-8, or none.
// Thread-safety: returns immutable lists made once.
#pragma once

#include "QorListValQorUnicodeString.h"

namespace veltarvo {

struct XmlOptions {
  QorListValQorUnicodeString names;
  QorListValQorUnicodeString values;
};

inline const XmlOptions& ParseWithoutValidation() {
  static const XmlOptions options = [] {
    XmlOptions o;
    o.names.Append("QorDoValidation");
    o.values.Append("false");
    return o;
  }();
  return options;
}

// Without validation, keeping only the root element and its child elements: what the listener reads
// of a command document (its root's attributes, and the transient login element under it).
inline const XmlOptions& ParseRootAndChildren() {
  static const XmlOptions options = [] {
    XmlOptions o;
    o.names.Append("QorDoValidation");
    o.values.Append("false");
    o.names.Append("QorKeepNodes");
    o.values.Append("RootAndChildren");
    return o;
  }();
  return options;
}

inline const XmlOptions& WriteUtf8() {
  static const XmlOptions options = [] {
    XmlOptions o;
    o.names.Append("QorEncoding");
    o.values.Append("UTF-8");
    return o;
  }();
  return options;
}

inline const XmlOptions& NoOptions() {
  static const XmlOptions options;
  return options;
}

}  // namespace veltarvo
