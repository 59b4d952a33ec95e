#include "tarvo/connect/Command.h"

#include "Files.h"
#include "PortFileText.h"
#include "ValueText.h"
#include "XmlText.h"
#include "tarvo/connect/Errors.h"

namespace tarvo::connect {
namespace {

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

void RequireName(const std::string& name) {
  if (!IsXmlName(name)) {
    throw Error("\"" + detail::Printable(name) +
                "\" is not an XML name (ASCII letters, digits, _ - . and a letter or _ first)");
  }
}

void RequireText(const std::string& what, const std::string& text) {
  std::string wrong = detail::WhyNotXmlText(text);
  if (!wrong.empty()) throw Error(what + " cannot be carried by XML: " + wrong);
}

void AppendElement(const Element& element, std::string& out) {
  out += '<';
  out += element.Name();
  for (const auto& [name, value] : element.GetAttributes()) {
    out += ' ';
    out += name;
    out += "=\"";
    out += detail::EscapeAttribute(value);
    out += '"';
  }
  // The short closing form needs both text and children to be absent; an element with only
  // attributes ends here.
  if (element.Text().empty() && element.Children().empty()) {
    out += "/>";
    return;
  }
  out += '>';
  // Text goes out ahead of the children, whatever the order of the SetText and AddChild calls, so
  // text between two children cannot be expressed.
  out += detail::EscapeText(element.Text());
  for (const Element& child : element.Children()) AppendElement(child, out);
  out += "</";
  out += element.Name();
  out += '>';
}

}  // namespace

// A colon is refused, so a prefixed name such as a:b does not pass, nor does a name with bytes
// outside ASCII.
bool IsXmlName(const std::string& name) {
  if (name.empty() || !IsNameStart(name[0])) return false;
  for (char c : name) {
    if (!IsNameStart(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

Element::Element(std::string name) : name_(std::move(name)) {
  // The check reads the member, because the parameter has already been moved from.
  RequireName(name_);
}

Element& Element::Set(const std::string& name, const std::string& value) {
  RequireName(name);
  RequireText("the value of " + name, value);
  // Setting a name again replaces its value in place: XML forbids the same attribute twice on one
  // element, and the order of first setting is kept.
  for (auto& attribute : attributes_) {
    if (attribute.first == name) {
      attribute.second = value;
      return *this;
    }
  }
  attributes_.emplace_back(name, value);
  return *this;
}

Element& Element::Set(const std::string& name, const char* value) {
  if (value == nullptr)
    throw Error("the value of " + detail::Printable(name) + " is a null pointer");
  return Set(name, std::string(value));
}

Element& Element::Set(const std::string& name, int value) {
  return Set(name, detail::IntegerText(value));
}
Element& Element::Set(const std::string& name, long value) {
  return Set(name, detail::IntegerText(value));
}
Element& Element::Set(const std::string& name, long long value) {
  return Set(name, detail::IntegerText(value));
}
Element& Element::Set(const std::string& name, unsigned value) {
  return Set(name, detail::IntegerText(value));
}
Element& Element::Set(const std::string& name, unsigned long value) {
  return Set(name, detail::IntegerText(value));
}
Element& Element::Set(const std::string& name, unsigned long long value) {
  return Set(name, detail::IntegerText(value));
}
Element& Element::Set(const std::string& name, double value) {
  return Set(name, detail::NumberText(name, value));
}
Element& Element::Set(const std::string& name, bool value) {
  return Set(name, detail::FlagText(value));
}

Element& Element::SetText(std::string text) {
  // Checked before the move, so a refused text leaves the old one in place.
  RequireText("the text of <" + name_ + ">", text);
  text_ = std::move(text);
  return *this;
}

Element& Element::AddChild(Element child) {
  children_.push_back(std::move(child));
  return *this;
}

Command::Command(const std::string& cname, const std::string& rootName) : root_(rootName) {
  // Going through Set makes an empty cname throw from the constructor too.
  Set("cname", cname);
}

Command& Command::Set(const std::string& name, const std::string& value) {
  if (name == "cname" && value.empty()) throw Error("a command needs a non-empty cname");
  root_.Set(name, value);
  return *this;
}

Command& Command::Set(const std::string& name, const char* value) {
  if (value == nullptr)
    throw Error("the value of " + detail::Printable(name) + " is a null pointer");
  return Set(name, std::string(value));
}

Command& Command::Set(const std::string& name, int value) {
  return Set(name, detail::IntegerText(value));
}
Command& Command::Set(const std::string& name, long value) {
  return Set(name, detail::IntegerText(value));
}
Command& Command::Set(const std::string& name, long long value) {
  return Set(name, detail::IntegerText(value));
}
Command& Command::Set(const std::string& name, unsigned value) {
  return Set(name, detail::IntegerText(value));
}
Command& Command::Set(const std::string& name, unsigned long value) {
  return Set(name, detail::IntegerText(value));
}
Command& Command::Set(const std::string& name, unsigned long long value) {
  return Set(name, detail::IntegerText(value));
}
Command& Command::Set(const std::string& name, double value) {
  return Set(name, detail::NumberText(name, value));
}
Command& Command::Set(const std::string& name, bool value) {
  return Set(name, detail::FlagText(value));
}

Command& Command::AddChild(Element child) {
  root_.AddChild(std::move(child));
  return *this;
}

std::string Command::Get(const std::string& name, const std::string& fallback) const {
  for (const auto& [key, value] : root_.GetAttributes()) {
    if (key == name) return value;
  }
  return fallback;
}

bool Command::Has(const std::string& name) const {
  for (const auto& attribute : root_.GetAttributes()) {
    if (attribute.first == name) return true;
  }
  return false;
}

std::string CommandDocumentText(const Command& command) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  AppendElement(command.Root(), out);
  out += '\n';
  return out;
}

void WriteCommandDocument(const std::string& path, const Command& command) {
  detail::WriteFileNoFollow(path, CommandDocumentText(command));
}

}  // namespace tarvo::connect
