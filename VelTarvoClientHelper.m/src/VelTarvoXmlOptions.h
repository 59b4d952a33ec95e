// The option lists the library passes to the framework's XML services: parse without validation
// (the whole document, or only its root and the root's children), write in UTF-8, or none.
// Thread-safety: returns immutable lists made once.
#pragma once

#include <initializer_list>
#include <utility>

#include "QorListValQorUnicodeString.h"

namespace veltarvo {

struct XmlOptions {
  QorListValQorUnicodeString names;
  QorListValQorUnicodeString values;
};

// The lists of name and value pairs, in order.
inline XmlOptions MakeXmlOptions(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  XmlOptions options;
  for (const auto& [name, value] : pairs) {
    options.names.Append(name);
    options.values.Append(value);
  }
  return options;
}

inline const XmlOptions& ParseWithoutValidation() {
  static const XmlOptions options = MakeXmlOptions({{"QorDoValidation", "false"}});
  return options;
}

inline const XmlOptions& WriteUtf8() {
  static const XmlOptions options = MakeXmlOptions({{"QorEncoding", "UTF-8"}});
  return options;
}

inline const XmlOptions& NoOptions() {
  static const XmlOptions options;
  return options;
}

}  // namespace veltarvo
