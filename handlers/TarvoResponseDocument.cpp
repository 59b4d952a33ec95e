#include "TarvoResponseDocument.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "QorFiles.h"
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

// A name no other writer in this process or another one picks at the same time.
QorUnicodeString TemporaryName(const QorUnicodeString& fileName) {
  static std::atomic<unsigned long> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%lu", static_cast<long>(getpid()),
                counter.fetch_add(1, std::memory_order_relaxed));
  return QorUnicodeString(".") + fileName + suffix;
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
  QorUnicodeString finalPath = Join(directory, fileName);
  QorUnicodeString temporaryPath = Join(directory, TemporaryName(fileName));
  QorListValQorUnicodeString names;
  QorListValQorUnicodeString values;
  names.Append("QorEncoding");
  values.Append("UTF-8");
  hr = builder->WriteToFile(document, temporaryPath, names, values);
  if (FAILED(hr)) {
    unlink(temporaryPath.ConvertToChar());
    error = std::string("cannot write ") + finalPath.ConvertToChar();
    return hr;
  }
  // rename replaces whatever stands at the final name, a symbolic link included, and never
  // writes through it.
  if (std::rename(temporaryPath.ConvertToChar(), finalPath.ConvertToChar()) != 0) {
    unlink(temporaryPath.ConvertToChar());
    error = std::string("cannot write ") + finalPath.ConvertToChar();
    return E_FAIL;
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
