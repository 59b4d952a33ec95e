#include "TarvoResponseDocument.h"

#include "QorListValQorUnicodeString.h"
#include "QorXMLFactory.h"

namespace {

HRESULT BuildDocument(QorIXMLDOMDocumentBuilder_var& builder, const QorUnicodeString& elementName,
                      const TarvoAttributes& attributes, const QorUnicodeString& text,
                      QorIDOMDocument_var& document) {
  HRESULT hr = CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM);
  if (FAILED(hr) || !builder) return FAILED(hr) ? hr : E_FAIL;
  hr = builder->CreateDocument(document);
  if (FAILED(hr) || !document) return FAILED(hr) ? hr : E_FAIL;
  QorIDOMElement_var root;
  hr = document->CreateElement(elementName, root);
  if (FAILED(hr) || !root) return FAILED(hr) ? hr : E_FAIL;
  hr = document->AppendChild(QorIDOMNode_var(root));
  if (FAILED(hr)) return hr;
  for (const auto& [name, value] : attributes) {
    hr = root->SetAttribute(name, value);
    if (FAILED(hr)) return hr;
  }
  if (!text.IsEmpty()) {
    QorIDOMNode_var node;
    hr = document->CreateTextNode(text, node);
    if (FAILED(hr) || !node) return FAILED(hr) ? hr : E_FAIL;
    hr = root->AppendChild(node);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

QorUnicodeString Join(const QorUnicodeString& directory, const QorUnicodeString& name) {
  const std::string& dir = directory.str();
  return (!dir.empty() && dir.back() == '/') ? directory + name : directory + "/" + name;
}

}  // namespace

HRESULT TarvoWriteResponseDocument(const QorUnicodeString& directory,
                                   const QorUnicodeString& fileName,
                                   const TarvoAttributes& attributes, const QorUnicodeString& text,
                                   QorUnicodeString& path, std::string& error) {
  if (directory.IsEmpty() || fileName.IsEmpty()) {
    error = "the request has no directory for its response document";
    return E_INVALIDARG;
  }
  QorIXMLDOMDocumentBuilder_var builder;
  QorIDOMDocument_var document;
  HRESULT hr = BuildDocument(builder, "response", attributes, text, document);
  if (FAILED(hr)) {
    error = "the response document could not be built";
    return hr;
  }
  // WriteToFile writes a temporary file beside finalPath and renames it into place: a connector
  // that polls for the file never reads half of it, and a symbolic link there is replaced, never
  // written through. On failure it leaves nothing behind.
  QorUnicodeString finalPath = Join(directory, fileName);
  QorListValQorUnicodeString names;
  QorListValQorUnicodeString values;
  names.Append("QorEncoding");
  values.Append("UTF-8");
  hr = builder->WriteToFile(document, finalPath, names, values);
  if (FAILED(hr)) {
    error = std::string("cannot write ") + finalPath.ConvertToChar();
    return hr;
  }
  path = finalPath;
  return S_OK;
}

HRESULT TarvoBuildElementText(const QorUnicodeString& elementName,
                              const TarvoAttributes& attributes, QorUnicodeString& text) {
  QorIXMLDOMDocumentBuilder_var builder;
  QorIDOMDocument_var document;
  HRESULT hr = BuildDocument(builder, elementName, attributes, QorUnicodeString(), document);
  if (FAILED(hr)) return hr;
  QorListValQorUnicodeString none;
  return builder->Write(document, text, none, none);
}
