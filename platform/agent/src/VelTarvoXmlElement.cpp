// Building a document from an element tree through the framework's DOM.
#include "VelTarvoXmlElement.h"

namespace {

// Turns a tree of VelTarvoXmlElement into DOM nodes, depth first: each element is attached to its
// parent, then gets its text, then its children. The first failure that counts ends the walk, and
// VelTarvoBuildXmlDocument then clears the document instead of handing out a partial tree.
class Build {
 public:
  Build(QorIDOMDocument_var& document, VelTarvoXmlBuildFailure* failure)
      : document_(document), failure_(failure) {}

  HRESULT Element(const VelTarvoXmlElement& element, QorIDOMNode_var parent) {
    QorIDOMElement_var made;
    HRESULT hr = document_->CreateElement(element.name, made);
    if (FAILED(hr) || !made) return Fail("CreateElement", element, hr);
    for (const VelTarvoXmlAttribute& attribute : element.attributes) {
      hr = made->SetAttribute(attribute.name, attribute.value);
      // A failed optional attribute is skipped; its hr is overwritten by the next call.
      if (FAILED(hr) && !attribute.optional) return Fail("SetAttribute", element, hr);
    }
    hr = parent->AppendChild(QorIDOMNode_var(made));
    if (FAILED(hr)) return Fail("AppendChild", element, hr);
    if (!element.text.IsEmpty()) {
      QorIDOMNode_var text;
      hr = document_->CreateTextNode(element.text, text);
      if (FAILED(hr) || !text) return Fail("CreateTextNode", element, hr, true);
      hr = made->AppendChild(text);
      if (FAILED(hr)) return Fail("AppendChild", element, hr, true);
    }
    for (const VelTarvoXmlElement& child : element.children) {
      hr = Element(child, QorIDOMNode_var(made));
      // Passed up as is: the nested call has already recorded the failing element, and calling
      // Fail here would replace it with an ancestor.
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT Fail(const char* call, const VelTarvoXmlElement& element, HRESULT hr,
               bool forText = false) {
    if (failure_ != nullptr) {
      failure_->call = call;
      failure_->element = element.name;
      failure_->forText = forText;
    }
    // A call that reports S_OK but yields a null node also lands here; E_FAIL keeps it from
    // reading as success.
    return FAILED(hr) ? hr : E_FAIL;
  }

 private:
  QorIDOMDocument_var& document_;
  VelTarvoXmlBuildFailure* failure_;
};

}  // namespace

HRESULT VelTarvoBuildXmlDocument(QorIXMLDOMDocumentBuilder_var& builder,
                                 const VelTarvoXmlElement& root, QorIDOMDocument_var& document,
                                 VelTarvoXmlBuildFailure* failure) {
  document.Clear();
  // A null builder is reported as a failed CreateDocument with E_INVALIDARG. On success, failure
  // is left unwritten.
  HRESULT hr = builder ? builder->CreateDocument(document) : E_INVALIDARG;
  if (FAILED(hr) || !document) {
    if (failure != nullptr) {
      *failure = VelTarvoXmlBuildFailure{"CreateDocument", QorUnicodeString(), false};
    }
    document.Clear();
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = Build(document, failure).Element(root, QorIDOMNode_var(document));
  if (FAILED(hr)) document.Clear();
  return hr;
}
