#include "ThinMessages.h"

#include <string_view>

#include "Files.h"
#include "XmlReader.h"
#include "XmlText.h"
#include "tarvo/connect/Errors.h"

namespace tarvo::connect::detail {
namespace {

// The check has to come before the escaping, which passes malformed UTF-8 and most control
// characters through unchanged. what opens the error message, as in "the file name cannot be sent:
// ...".
std::string Value(const char* what, const std::string& value) {
  std::string wrong = WhyNotXmlText(value);
  if (!wrong.empty()) throw Error(std::string(what) + " cannot be sent: " + wrong);
  return EscapeAttribute(value);
}

// A missing attribute and an empty one give the same result, so callers cannot tell them apart.
std::string AttributeOf(const XmlDocument& document, const char* name) {
  for (const auto& [key, value] : document.attributes) {
    if (key == name) return value;
  }
  return "";
}

}  // namespace

std::string ThinRequestText(const std::string& dirname, const std::string& filename) {
  return "<?xml version=\"1.0\"?><request filename=\"" + Value("the file name", filename) +
         "\" dirname=\"" + Value("the request directory", dirname) + "\"/>";
}

std::string LaunchRequestText(const std::string& portFileDir, const std::string& dirname,
                              const std::string& filename) {
  return "<?xml version=\"1.0\"?><request LaunchSeparateProcess=\"true\" portfilepath=\"" +
         Value("the port-file directory", portFileDir) + "\" dirname=\"" +
         Value("the request directory", dirname) + "\" filename=\"" +
         Value("the file name", filename) + "\"/>";
}

std::string ThinReply::DocumentPath() const {
  if (dirname.empty() || filename.empty()) return "";
  return JoinPath(dirname, filename);
}

ThinReply ParseThinReply(const std::string& text) {
  ThinReply reply;
  reply.text = text;
  XmlDocument document;
  if (text.empty() || !ParseXmlDocument(text, document, reply.parseError)) return reply;
  reply.wellFormed = true;
  reply.root = document.root;
  reply.attributes = document.attributes;
  reply.dirname = AttributeOf(document, "dirname");
  reply.filename = AttributeOf(document, "filename");
  reply.portfilepath = AttributeOf(document, "portfilepath");
  reply.launch = AttributeOf(document, "LaunchSeparateProcess") == "true";
  reply.result = AttributeOf(document, "result");
  reply.body = document.rootText;
  return reply;
}

std::string DirectoryKey(const std::string& dir) {
  std::string key = dir;
  const std::string_view separators = PathSeparators();
  while (key.size() > 1 && separators.find(key.back()) != std::string_view::npos) key.pop_back();
  return key;
}

bool IsSingleComponent(const std::string& name) {
  return !name.empty() && name.find_first_of(PathSeparators()) == std::string::npos &&
         name != "." && name != "..";
}

}  // namespace tarvo::connect::detail
