// A command as a connector sends it: the command name ("cname"), the root's other attributes in
// the order they were set, and optional child elements (a name, attributes, text, children).
// WriteCommandDocument writes it as a UTF-8 XML document with every value escaped.
// Thread-safety: values; distinct objects may be used on different threads at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tarvo/connect/Export.h"

namespace tarvo::connect {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Whether name may be an element or attribute name of a command document: ASCII letters, digits,
// "_", "-" and ".", not starting with a digit, "-" or ".". (Colons would need namespace
// declarations, and names outside ASCII are refused.)
TARVO_CONNECT_API bool IsXmlName(const std::string& name);

class TARVO_CONNECT_API Element {
 public:
  // Throws Error when name is not an XML name.
  explicit Element(std::string name);
  // Sets an attribute: a new name goes to the end, a known one keeps its place. Throws Error
  // for a name that is not an XML name (or a null value).
  Element& Set(const std::string& name, const std::string& value);
  Element& Set(const std::string& name, const char* value);
  // A number or a flag, written as the agent reads it: a whole number in decimal digits, with
  // "-" when negative ("500", "-3"); floating point in the shortest decimal form that reads back
  // as the same value ("0.1", "2.5e-07"; NaN and the infinities throw Error); a flag as "true" or
  // "false".
  Element& Set(const std::string& name, int value);
  Element& Set(const std::string& name, long value);
  Element& Set(const std::string& name, long long value);
  Element& Set(const std::string& name, unsigned value);
  Element& Set(const std::string& name, unsigned long value);
  Element& Set(const std::string& name, unsigned long long value);
  Element& Set(const std::string& name, double value);
  Element& Set(const std::string& name, bool value);
  // A character is neither a number nor a text here: pass a string.
  Element& Set(const std::string& name, char value) = delete;
  Element& SetText(std::string text);
  Element& AddChild(Element child);

  const std::string& Name() const { return name_; }
  const Attributes& GetAttributes() const { return attributes_; }
  const std::string& Text() const { return text_; }
  const std::vector<Element>& Children() const { return children_; }

 private:
  std::string name_;
  Attributes attributes_;
  std::string text_;
  std::vector<Element> children_;
};

class TARVO_CONNECT_API Command {
 public:
  // <command cname="..."/>; rootName is the root element's name (any name is accepted by the
  // agent). Throws Error for an empty cname or a root name that is not an XML name.
  explicit Command(const std::string& cname, const std::string& rootName = "command");
  // Sets an attribute of the root ("cname" too); see Element::Set.
  Command& Set(const std::string& name, const std::string& value);
  Command& Set(const std::string& name, const char* value);
  Command& Set(const std::string& name, int value);
  Command& Set(const std::string& name, long value);
  Command& Set(const std::string& name, long long value);
  Command& Set(const std::string& name, unsigned value);
  Command& Set(const std::string& name, unsigned long value);
  Command& Set(const std::string& name, unsigned long long value);
  Command& Set(const std::string& name, double value);
  Command& Set(const std::string& name, bool value);
  Command& Set(const std::string& name, char value) = delete;
  Command& AddChild(Element child);

  std::string Cname() const { return Get("cname"); }
  // The attribute's value, or fallback when it is not set.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  bool Has(const std::string& name) const;
  const Element& Root() const { return root_; }

 private:
  Element root_;
};

// The command document as text: an XML declaration naming UTF-8, then the root element.
// Attribute values and texts are escaped (& < > " and tab, line feed, carriage return as
// character references). Throws Error for a value that XML cannot carry (control characters
// other than tab, line feed and carriage return, or bytes that are not UTF-8).
TARVO_CONNECT_API std::string CommandDocumentText(const Command& command);

// Writes CommandDocumentText(command) to path (created 0600; an existing file is replaced, a
// symbolic link at path is refused). Throws Error.
TARVO_CONNECT_API void WriteCommandDocument(const std::string& path, const Command& command);

}  // namespace tarvo::connect
