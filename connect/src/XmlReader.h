// Reads the little the kit needs from an XML document, with expat: the root element's name and
// attributes, the text directly inside the root, and the text of <info><reason> below the root
// (the reason of a failure document). A document type declaration is refused, so no entity is
// ever defined or fetched.
// Thread-safety: each call has a parser of its own; may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "tarvo/connect/Command.h"

namespace tarvo::connect::detail {

struct XmlDocument {
  std::string root;
  Attributes attributes;  // the root's, in document order
  std::string rootText;   // character data that is a direct child of the root
  std::string reason;     // the text of the first root/info/reason element
};

// False, with what is wrong in error, when text is not a well-formed XML document or has a
// document type declaration. A character of a name that expat refuses although XML 1.0 allows it
// in names since its fifth edition (as the agent's reader does) is named as the cause.
bool ParseXmlDocument(std::string_view text, XmlDocument& document, std::string& error);

}  // namespace tarvo::connect::detail
