// The DOM document builder of the XML services: parse, create and write documents.
#include <cstring>
#include <memory>
#include <string>

#include "QorCheck.h"
#include "QorFiles.h"
#include "QorXMLFactory.h"
#include "XmlDomNodes.h"
#include "XmlInputSource.h"
#include "XmlParser.h"
#include "XmlScanner.h"
#include "XmlTranscoding.h"
#include "XmlWriter.h"

namespace qor_xml {
namespace {

// Parse options: "QorDoValidation" = "false"; "QorKeepNodes" = "All" or "RootAndChildren".
HRESULT CheckParseOptions(const QorListValQorUnicodeString& names,
                          const QorListValQorUnicodeString& values, XmlKeep& keep) {
  keep = XmlKeep::kAll;
  if (names.GetSize() != values.GetSize()) {
    return QorFail(E_INVALIDARG, "Parse: option names and values do not pair up");
  }
  for (int i = 0; i < names.GetSize(); ++i) {
    if (names[i].view() == "QorDoValidation") {
      if (values[i].Compare("false") == QorUnicodeString::kDifferent) {
        return QorFail(E_INVALIDARG, "Parse: validation is not supported");
      }
    } else if (names[i].view() == "QorKeepNodes") {
      if (values[i].Compare("RootAndChildren") != QorUnicodeString::kDifferent) {
        keep = XmlKeep::kRootAndChildren;
      } else if (values[i].Compare("All") == QorUnicodeString::kDifferent) {
        return QorFail(E_INVALIDARG, "Parse: unknown QorKeepNodes " + values[i].str());
      }
    } else {
      return QorFail(E_INVALIDARG, "Parse: unknown option " + names[i].str());
    }
  }
  return S_OK;
}

// Write options: none, or "QorEncoding" = "UTF-8". declaration tells whether one was given.
HRESULT CheckWriteOptions(const QorListValQorUnicodeString& names,
                          const QorListValQorUnicodeString& values, bool& declaration) {
  declaration = false;
  if (names.GetSize() != values.GetSize()) {
    return QorFail(E_INVALIDARG, "Write: option names and values do not pair up");
  }
  for (int i = 0; i < names.GetSize(); ++i) {
    if (names[i].view() != "QorEncoding") {
      return QorFail(E_INVALIDARG, "Write: unknown option " + names[i].str());
    }
    if (values[i].Compare("UTF-8") == QorUnicodeString::kDifferent) {
      return QorFail(E_INVALIDARG, "Write: only UTF-8 is written, not " + values[i].str());
    }
    declaration = true;
  }
  return S_OK;
}

// The document state behind a handle; null when it is empty or not one of the framework's.
XmlDocState* StateOf(const QorIDOMDocument_var& document) {
  XmlNodeRef* ref = NodeRefOf(document.ptr());
  return ref ? ref->state().get() : nullptr;
}

class XmlDocumentBuilder final : public QorBaseUnknown, public QorIXMLDOMDocumentBuilder {
 public:
  HRESULT QueryInterface(const QorIID& iid, void** out) override {
    return QorQueryInterface<XmlDocumentBuilder, QorIXMLDOMDocumentBuilder>(this, iid, out);
  }

  // QorIXMLDOMDocumentBuilder
  HRESULT Parse(QorIXMLInputSource_var& source, QorIDOMDocument_var& document,
                const QorListValQorUnicodeString& optionNames,
                const QorListValQorUnicodeString& optionValues, QorIXMLEntityResolver_var,
                QorIXMLErrorHandler_var handler) override {
    document.Clear();
    XmlKeep keep = XmlKeep::kAll;
    HRESULT hr = CheckParseOptions(optionNames, optionValues, keep);
    if (FAILED(hr)) return hr;
    auto* input = source ? dynamic_cast<XmlInputSource*>(source.ptr()) : nullptr;
    if (input == nullptr) return QorFail(E_INVALIDARG, "Parse: no input source of this framework");

    std::string storage;
    std::string_view bytes;
    XmlDocRef state;
    hr = input->Read(storage, bytes);
    if (SUCCEEDED(hr)) {
      // The document keeps its text: a file's bytes move into it, a text source's are copied.
      if (bytes.data() != storage.data()) storage.assign(bytes);
      hr = ParseDocument(std::move(storage), state, keep);
    }
    if (FAILED(hr)) {
      const std::string message = input->Describe() + ": " + QorGetLastErrorText();
      QorSetLastError(E_FAIL, message.c_str());
      if (handler) handler->OnError(QorUnicodeString(message));
      return E_FAIL;
    }
    document = WrapDocument(state);
    return S_OK;
  }

  HRESULT CreateDocument(QorIDOMDocument_var& document) override {
    document.Clear();
    if (!EnsureXerces()) return E_FAIL;  // as a parse fails when Xerces-C cannot start
    document = WrapDocument(std::make_shared<XmlDocState>());
    return S_OK;
  }

  HRESULT Write(QorIDOMDocument_var& document, QorUnicodeString& text,
                const QorListValQorUnicodeString& optionNames,
                const QorListValQorUnicodeString& optionValues) override {
    std::string serialized;
    const HRESULT hr = Serialize("Write", document, optionNames, optionValues, serialized);
    if (SUCCEEDED(hr)) text = QorUnicodeString(std::move(serialized));
    return hr;
  }

  HRESULT WriteToFile(QorIDOMDocument_var& document, const QorUnicodeString& path,
                      const QorListValQorUnicodeString& optionNames,
                      const QorListValQorUnicodeString& optionValues) override {
    std::string serialized;
    const HRESULT hr = Serialize("WriteToFile", document, optionNames, optionValues, serialized);
    if (FAILED(hr)) return hr;
    if (path.IsEmpty() || path.view().find('\0') != std::string_view::npos) {
      return QorFail(E_INVALIDARG, "WriteToFile: the path is empty or holds a NUL");
    }
    if (FAILED(QorReplaceFile(path, serialized))) {
      return QorFail(E_FAIL, std::string("WriteToFile: ") + QorGetLastErrorText());
    }
    return S_OK;
  }

 private:
  // The document's text as the write options ask, for the operation named in errors.
  static HRESULT Serialize(const char* operation, QorIDOMDocument_var& document,
                           const QorListValQorUnicodeString& optionNames,
                           const QorListValQorUnicodeString& optionValues, std::string& text) {
    bool declaration = false;
    const HRESULT hr = CheckWriteOptions(optionNames, optionValues, declaration);
    if (FAILED(hr)) return hr;
    XmlDocState* state = StateOf(document);
    if (state == nullptr) {
      return QorFail(E_INVALIDARG, std::string(operation) + ": no document of this framework");
    }
    text = SerializeDocument(*state, declaration);
    return S_OK;
  }
};

}  // namespace
}  // namespace qor_xml

const QorCLSID CLSID_XML4C_DOM{"CLSID_XML4C_DOM"};

QorUnicodeString QorMakeXmlText(const QorUnicodeString& text) {
  return QorUnicodeString(qor_xml::ReplaceNonXmlChars(text.str()));
}

HRESULT CreateQorIXMLDOMDocumentBuilder(QorIXMLDOMDocumentBuilder_var& builder,
                                        const QorCLSID& clsid) {
  builder.Clear();
  if (clsid.name == nullptr || std::strcmp(clsid.name, CLSID_XML4C_DOM.name) != 0) {
    return E_INVALIDARG;
  }
  // The XML runtime comes up (once per process) on the thread that makes a builder, the owner of
  // a controller or processor, rather than on the first worker that parses: the libraries it
  // brings up keep state for the thread that did it, which a detached worker still running at
  // exit would leave behind. A failure here is reported again by the first use.
  qor_xml::EnsureXerces();
  builder.Attach(new qor_xml::XmlDocumentBuilder());
  return S_OK;
}
