// The option lists the library passes to the framework's XML services: parse without validation,
// write in UTF-8, or none.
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
