#include "TarvoRequestFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "QorListValQorUnicodeString.h"
#include "QorXMLFactory.h"

bool TarvoMakeRequestDirectory(const std::string& base, std::string& dir, std::string& error) {
  if (base.empty()) {
    error = "no temporary directory for the request";
    return false;
  }
  std::string pattern = base + (base.back() == '/' ? "" : "/") + "request-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {  // mkdtemp makes it 0700
    error = "cannot create a request directory in " + base + ": " + std::strerror(errno);
    return false;
  }
  dir = buffer.data();
  return true;
}

bool TarvoWriteCommandDocument(const std::string& path, const std::string& cname,
                               const TarvoCommandAttributes& attributes, std::string& error) {
  QorIXMLDOMDocumentBuilder_var builder;
  QorIDOMDocument_var document;
  QorIDOMElement_var root;
  if (FAILED(CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM)) || !builder ||
      FAILED(builder->CreateDocument(document)) || !document ||
      FAILED(document->CreateElement("command", root)) || !root ||
      FAILED(document->AppendChild(QorIDOMNode_var(root)))) {
    error = "the command document could not be built";
    return false;
  }
  root->SetAttribute("cname", cname);
  for (const auto& [name, value] : attributes) {
    if (FAILED(root->SetAttribute(name, value))) {
      error = "bad attribute name: " + name;
      return false;
    }
  }
  QorListValQorUnicodeString names;
  QorListValQorUnicodeString values;
  names.Append("QorEncoding");
  values.Append("UTF-8");
  if (FAILED(builder->WriteToFile(document, path, names, values))) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool TarvoIsAttributeName(const std::string& name) {
  if (name.empty()) return false;
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isLetter(name[0]) && name[0] != '_') return false;
  for (char c : name) {
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

bool TarvoReadFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  content = out.str();
  return !in.bad();
}

void TarvoRemoveRequestDirectory(const std::string& dir) {
  if (dir.empty()) return;
  if (DIR* d = opendir(dir.c_str())) {
    std::vector<std::string> names;
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    for (const std::string& name : names) unlink((dir + "/" + name).c_str());
  }
  rmdir(dir.c_str());
}
