#include "TarvoThinMessages.h"

#include "QorListValQorUnicodeString.h"
#include "QorXMLFactory.h"

namespace {

bool ParseRoot(const std::string& textOrPath, bool isFile, QorIDOMElement_var& root,
               std::string& error) {
  QorIXMLSAX2Factory_var factory;
  QorIXMLDOMDocumentBuilder_var builder;
  if (FAILED(CreateQorIXMLSAX2Factory(factory, CLSID_XML4C_SAX)) || !factory ||
      FAILED(CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM)) || !builder) {
    error = "the XML services are not available";
    return false;
  }
  QorIXMLInputSource_var source;
  HRESULT hr = isFile
                   ? factory->CreateInputSource(textOrPath, "TarvoResponse", source)
                   : factory->CreateInputSourceFromString(textOrPath, "TarvoThinResponse", source);
  if (FAILED(hr) || !source) {
    error = "cannot read " + textOrPath;
    return false;
  }
  QorListValQorUnicodeString names;
  QorListValQorUnicodeString values;
  names.Append("QorDoValidation");
  values.Append("false");
  QorIDOMDocument_var document;
  hr = builder->Parse(source, document, names, values, QorIXMLEntityResolver_var(),
                      QorIXMLErrorHandler_var());
  if (FAILED(hr) || !document || FAILED(document->GetDocumentElement(root)) || !root) {
    error = "not a well-formed XML document";
    return false;
  }
  return true;
}

std::string AttributeOf(QorIDOMElement_var& root, const char* name) {
  QorUnicodeString value;
  root->GetAttribute(name, value);
  return value.str();
}

}  // namespace

std::string TarvoThinResponse::DocumentPath() const {
  if (dirname.empty() || filename.empty()) return "";
  return dirname.back() == '/' ? dirname + filename : dirname + "/" + filename;
}

std::string TarvoXmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string TarvoMakeThinRequest(const std::string& dirname, const std::string& filename) {
  return "<?xml version=\"1.0\"?><request filename=\"" + TarvoXmlEscape(filename) +
         "\" dirname=\"" + TarvoXmlEscape(dirname) + "\"/>";
}

std::string TarvoMakeLaunchRequest(const std::string& portFileDir, const std::string& dirname,
                                   const std::string& filename) {
  return "<?xml version=\"1.0\"?><request LaunchSeparateProcess=\"true\" portfilepath=\"" +
         TarvoXmlEscape(portFileDir) + "\" dirname=\"" + TarvoXmlEscape(dirname) +
         "\" filename=\"" + TarvoXmlEscape(filename) + "\"/>";
}

TarvoThinResponse TarvoParseThinResponse(const std::string& text) {
  TarvoThinResponse reply;
  reply.text = text;
  if (text.empty()) return reply;
  QorIDOMElement_var root;
  std::string error;
  if (!ParseRoot(text, false, root, error)) return reply;
  reply.wellFormed = true;
  reply.dirname = AttributeOf(root, "dirname");
  reply.filename = AttributeOf(root, "filename");
  reply.portfilepath = AttributeOf(root, "portfilepath");
  reply.launch = AttributeOf(root, "LaunchSeparateProcess") == "true";
  reply.result = AttributeOf(root, "result");
  return reply;
}

bool TarvoReadResponseAttributes(const std::string& path,
                                 std::map<std::string, std::string>& attributes,
                                 std::string& error) {
  QorIDOMElement_var root;
  if (!ParseRoot(path, true, root, error)) {
    error = path + ": " + error;
    return false;
  }
  attributes.clear();
  int count = 0;
  if (SUCCEEDED(root->GetAttributeCount(count))) {
    for (int i = 0; i < count; ++i) {
      QorUnicodeString name;
      QorUnicodeString value;
      if (SUCCEEDED(root->GetAttributeAt(i, name, value))) attributes[name.str()] = value.str();
    }
  }
  return true;
}
