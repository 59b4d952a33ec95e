// Test documents built with the agent's document builder.
#include "support/agent/built_document.h"

namespace test_support {

BuiltDocument BuildDocument(const VelTarvoXmlElement& root) {
  BuiltDocument built;
  QorIXMLDOMDocumentBuilder_var builder;
  if (FAILED(CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM)) ||
      FAILED(VelTarvoBuildXmlDocument(builder, root, built.document)) ||
      FAILED(built.document->GetDocumentElement(built.root)) || !built.root) {
    return BuiltDocument{};
  }
  return built;
}

}  // namespace test_support
