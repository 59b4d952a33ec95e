// Fuzzes the request processor's reading of a command document with the production XML settings:
// parse without validation, then what the processor reads (the root's name and attributes, the
// first "info" and the "filelist" elements under it or under the root, the transient login values)
// and the write-back of the whole document to text.
// Checks: a parsed document has a root; every read succeeds (an absent attribute is empty) and
// gives UTF-8; the written text parses again to a root with the same attributes in the same order,
// and writing that again gives the same text (the request object keeps the written text, and
// handlers parse it again).
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VelTarvoClientUtils.h"
#include "fuzz_xml.h"

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

const char* const kRootAttributes[] = {"cname",
                                       "mode",
                                       "action",
                                       "maincname",
                                       "cse",
                                       "iid",
                                       "supportsecuritycontext",
                                       "encrypted",
                                       "ssologin",
                                       "securitycontext",
                                       "synchronous",
                                       "canceloperation"};

Attributes AttributesOf(QorIDOMElement_var& element) {
  int count = -1;
  FUZZ_CHECK(element->GetAttributeCount(count) >= 0);
  FUZZ_CHECK(count >= 0);
  Attributes all;
  for (int i = 0; i < count; ++i) {
    QorUnicodeString name;
    QorUnicodeString value;
    FUZZ_CHECK(element->GetAttributeAt(i, name, value) >= 0);
    FUZZ_CHECK(tarvo_fuzz::IsValidUtf8(name.view()) && tarvo_fuzz::IsValidUtf8(value.view()));
    all.emplace_back(name.str(), value.str());
  }
  return all;
}

// The descendant elements of parent named name: the list and its length.
int CountElements(QorIDOMElement_var& parent, const char* name, QorIDOMNodeList_var& list) {
  FUZZ_CHECK(parent->GetElementsByTagName(name, list) >= 0);
  FUZZ_CHECK(list != nullptr);
  int length = -1;
  FUZZ_CHECK(list->GetLength(length) >= 0);
  FUZZ_CHECK(length >= 0);
  return length;
}

// As the processor decides whether a document carries a file list.
bool HasFileList(QorIDOMElement_var& root) {
  QorIDOMNodeList_var infos;
  QorIDOMElement_var scope = root;
  if (CountElements(root, "info", infos) > 0) {
    QorIDOMNode_var first;
    FUZZ_CHECK(infos->Item(0, first) >= 0);
    scope = first;
    FUZZ_CHECK(scope != nullptr);  // an "info" item is an element
  }
  QorIDOMNodeList_var fileLists;
  return CountElements(scope, "filelist", fileLists) > 0;
}

std::string Write(QorIDOMDocument_var& document, const veltarvo::XmlOptions& options) {
  QorUnicodeString text;
  FUZZ_CHECK(tarvo_fuzz::Xml().builder->Write(document, text, options.names, options.values) >= 0);
  FUZZ_CHECK(tarvo_fuzz::IsValidUtf8(text.view()));
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QorUnicodeString input(std::string(reinterpret_cast<const char*>(data), size));
  QorIDOMDocument_var document;
  if (tarvo_fuzz::ParseText(input, "TarvoRequest", document) < 0) return 0;

  QorIDOMElement_var root = tarvo_fuzz::RootOf(document);
  QorUnicodeString rootName;
  FUZZ_CHECK(root->GetNodeName(rootName) >= 0);
  FUZZ_CHECK(!rootName.IsEmpty() && tarvo_fuzz::IsValidUtf8(rootName.view()));
  for (const char* name : kRootAttributes) {
    QorUnicodeString value;
    FUZZ_CHECK(root->GetAttribute(name, value) >= 0);
    FUZZ_CHECK(tarvo_fuzz::IsValidUtf8(value.view()));
  }
  (void)HasFileList(root);
  QorUnicodeString casTransient;
  QorUnicodeString passportUrl;
  QorUnicodeString tenant;
  (void)VelTarvoClientUtils::ParseRUVModeTransientInfo(root, casTransient, passportUrl, tenant);
  FUZZ_CHECK(tarvo_fuzz::IsValidUtf8(casTransient.view()) &&
             tarvo_fuzz::IsValidUtf8(passportUrl.view()) && tarvo_fuzz::IsValidUtf8(tenant.view()));

  // Write-back as the processor does it (no options), and with the UTF-8 declaration, which names
  // the document's version so that the text parses again under the same rules.
  const std::string plain = Write(document, veltarvo::NoOptions());
  const std::string declared = Write(document, veltarvo::WriteUtf8());
  FUZZ_CHECK(declared.size() >= plain.size() &&
             declared.compare(declared.size() - plain.size(), plain.size(), plain) == 0);

  QorIDOMDocument_var again;
  FUZZ_CHECK(tarvo_fuzz::ParseText(QorUnicodeString(declared), "TarvoRequest", again) >= 0);
  QorIDOMElement_var rootAgain = tarvo_fuzz::RootOf(again);
  QorUnicodeString rootNameAgain;
  FUZZ_CHECK(rootAgain->GetNodeName(rootNameAgain) >= 0);
  FUZZ_CHECK(rootNameAgain == rootName);
  FUZZ_CHECK(AttributesOf(rootAgain) == AttributesOf(root));
  FUZZ_CHECK(HasFileList(rootAgain) == HasFileList(root));
  FUZZ_CHECK(Write(again, veltarvo::WriteUtf8()) == declared);
  return 0;
}
