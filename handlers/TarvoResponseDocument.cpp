#include "TarvoResponseDocument.h"

#include "QorCheck.h"
#include "QorFiles.h"
#include "QorListValQorUnicodeString.h"
#include "QorXMLFactory.h"
#include "VelTarvoXmlElement.h"

namespace {

// The "response" element, or another one, with the attributes in order.
HRESULT BuildDocument(QorIXMLDOMDocumentBuilder_var& builder, const QorUnicodeString& elementName,
                      const TarvoAttributes& attributes, const QorUnicodeString& text,
                      QorIDOMDocument_var& document) {
  HRESULT hr = CreateQorIXMLDOMDocumentBuilder(builder, CLSID_XML4C_DOM);
  if (FAILED(hr) || !builder) return FAILED(hr) ? hr : E_FAIL;
  VelTarvoXmlElement element{elementName, {}, text, {}};
  element.attributes.reserve(attributes.size());
  for (const auto& [name, value] : attributes) element.attributes.push_back({name, value});
  return VelTarvoBuildXmlDocument(builder, element, document);
}

}  // namespace

HRESULT TarvoWriteResponseDocument(const VelTarvoDirectoryHandle& directory,
                                   const QorUnicodeString& directoryPath,
                                   const QorUnicodeString& fileName,
                                   const TarvoAttributes& attributes, const QorUnicodeString& text,
                                   QorUnicodeString& path, std::string& error) {
  if ((!directory.IsOpen() && directoryPath.IsEmpty()) || fileName.IsEmpty()) {
    error = "the request has no directory for its response document";
    return E_INVALIDARG;
  }
  VelTarvoDirectoryHandle opened = directory;
  if (!opened.IsOpen() && FAILED(VelTarvoDirectoryHandle::Open(
                              directoryPath, VelTarvoDirectoryHandle::Kind::kGiven, opened))) {
    error =
        std::string("cannot use ") + directoryPath.ConvertToChar() + ": " + QorGetLastErrorText();
    return E_ACCESSDENIED;
  }
  QorIXMLDOMDocumentBuilder_var builder;
  QorIDOMDocument_var document;
  HRESULT hr = BuildDocument(builder, "response", attributes, text, document);
  if (FAILED(hr)) {
    error = "the response document could not be built";
    return hr;
  }
  const QorUnicodeString finalPath = opened.PathOf(fileName);
  QorListValQorUnicodeString names;
  QorListValQorUnicodeString values;
  names.Append("QorEncoding");
  values.Append("UTF-8");
  QorUnicodeString serialized;
  hr = builder->Write(document, serialized, names, values);
  if (SUCCEEDED(hr)) hr = opened.ReplaceFile(fileName, serialized.view());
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
