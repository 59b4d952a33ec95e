// A Xerces-C parser made for each parse, with a scanner client that builds the framework's tree.
#include "XercesReader.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <new>
#include <string>

#include "QorCheck.h"
#include "xml/XmlParser.h"
#include "xml/XmlScanner.h"
#include "xml/XmlTranscoding.h"

XERCES_CPP_NAMESPACE_USE

namespace test_support {
namespace {

using qor_xml::AppendUtf8;
using qor_xml::XmlDocState;
using qor_xml::XmlKind;
using qor_xml::XmlNode;

std::string Utf8(const XMLCh* text) {
  std::string out;
  if (text != nullptr) AppendUtf8(out, text, XMLString::stringLen(text));
  return out;
}

struct TooManyNodes {};
struct UnknownVersion {
  std::string version;
};

// Resolves nothing; with default resolution disabled, any external entity fails to load.
class NothingResolver : public XMLEntityResolver {
 public:
  InputSource* resolveEntity(XMLResourceIdentifier*) override { return nullptr; }
};

// Keeps the first error of a parse.
class FirstErrorHandler : public ErrorHandler {
 public:
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException& e) override { Record(e); }
  void fatalError(const SAXParseException& e) override { Record(e); }
  void resetErrors() override {
    failed_ = false;
    message_.clear();
  }

  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }

 private:
  void Record(const SAXParseException& e) {
    if (failed_) return;
    failed_ = true;
    message_ = "line " + std::to_string(e.getLineNumber()) + ", column " +
               std::to_string(e.getColumnNumber()) + ": " + Utf8(e.getMessage());
  }

  bool failed_ = false;
  std::string message_;
};

// A scanner client that builds the framework's own tree (XmlDocState.h) from what Xerces-C reads
// and stops a document with more than kMaxDocumentNodes nodes before it builds them. Text is kept
// as the Xerces-C DOM would keep it: adjacent character data in one text node, each CDATA section a
// node of its own, entity references expanded; whitespace outside the root element is not kept.
class TreeBuildingParser : public SAXParser {
 public:
  void startElement(const XMLElementDecl& elemDecl, const unsigned int, const XMLCh* const,
                    const RefVectorOf<XMLAttr>& attrList, const XMLSize_t attrCount,
                    const bool isEmpty, const bool) override {
    EndText();
    CountNodes(1 + attrCount);
    XmlNode* element = state_->NewNode(XmlKind::kElement);
    state_->SetName(element, Utf8(elemDecl.getFullName()));
    for (XMLSize_t i = 0; i < attrCount; ++i) {
      const XMLAttr* attr = attrList.elementAt(i);
      const std::string name = Utf8(attr->getQName());
      state_->SetAttribute(element, name, Utf8(attr->getValue()));
    }
    AppendNode(current_, element);
    if (!isEmpty) current_ = element;  // an empty element gets no end call
  }

  void endElement(const XMLElementDecl&, const unsigned int, const bool,
                  const XMLCh* const) override {
    EndText();
    if (current_->parent != nullptr) current_ = current_->parent;
  }

  void docCharacters(const XMLCh* const chars, const XMLSize_t length,
                     const bool cdataSection) override {
    CountNodes(1);
    if (!cdataSection) {
      inText_ = true;
      AppendUtf8(text_, chars, length);
      return;
    }
    EndText();
    AddLeaf(XmlKind::kCData, nullptr, chars, length);
  }
  void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length,
                           const bool cdataSection) override {
    if (current_->kind != XmlKind::kDocument) docCharacters(chars, length, cdataSection);
  }
  void docComment(const XMLCh* const comment) override {
    EndText();
    CountNodes(1);
    AddLeaf(XmlKind::kComment, nullptr, comment, XMLString::stringLen(comment));
  }
  void docPI(const XMLCh* const target, const XMLCh* const data) override {
    EndText();
    CountNodes(1);
    AddLeaf(XmlKind::kInstruction, target, data, XMLString::stringLen(data));
  }
  void XMLDecl(const XMLCh* const versionStr, const XMLCh* const, const XMLCh* const,
               const XMLCh* const) override {
    const std::string version = Utf8(versionStr);
    // The scanner lets other "1." texts through: "1.1" is kept, other "1." and digits are read
    // and written back as "1.0", as the framework's reader reads them; the rest is refused.
    if (version == "1.1") {
      state_->xmlVersion = version;
    } else if (qor_xml::IsXml10Version(version)) {
      state_->xmlVersion = "1.0";
    } else {
      throw UnknownVersion{version};
    }
  }

  // The document to build; null when done.
  void set_state(XmlDocState* state) {
    state_ = state;
    current_ = state ? state->document() : nullptr;
  }

 private:
  void CountNodes(XMLSize_t count) {
    nodes_ += count;
    if (nodes_ > qor_xml::kMaxDocumentNodes) throw TooManyNodes();
  }
  void EndText() {
    if (!inText_) return;
    inText_ = false;
    XmlNode* node = state_->NewNode(XmlKind::kText);
    state_->SetValue(node, text_);
    AppendNode(current_, node);
    text_.clear();
  }
  void AddLeaf(XmlKind kind, const XMLCh* name, const XMLCh* value, XMLSize_t length) {
    XmlNode* node = state_->NewNode(kind);
    if (name != nullptr) state_->SetName(node, Utf8(name));
    std::string text;
    AppendUtf8(text, value, length);
    state_->SetValue(node, text);
    AppendNode(current_, node);
  }

  XmlDocState* state_ = nullptr;
  XmlNode* current_ = nullptr;  // the element being read, or the document
  XMLSize_t nodes_ = 0;         // nodes of the document
  bool inText_ = false;         // character data since the last markup, in text_
  std::string text_;
};

// A parser configured for one parse, with what it points to.
struct ConfiguredParser {
  ConfiguredParser() {
    // The well-formedness scanner: it checks everything a document without a DTD must satisfy,
    // and never reads a document type declaration's content (no entity is declared, nothing
    // external is loaded, nothing can expand).
    parser.useScanner(XMLUni::fgWFXMLScanner);
    parser.setValidationScheme(SAXParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setLoadSchema(false);
    parser.setLoadExternalDTD(false);
    parser.setSkipDTDValidation(true);
    parser.setDisableDefaultEntityResolution(true);
    parser.setXMLEntityResolver(&resolver);
    parser.setErrorHandler(&errors);
    // The scanner reports a document to the parser only while a document handler is set; the
    // parser's own overrides build the tree, so the handler itself is never called.
    parser.setDocumentHandler(&unused);
    parser.setExitOnFirstFatalError(true);
  }

  NothingResolver resolver;
  FirstErrorHandler errors;
  HandlerBase unused;
  TreeBuildingParser parser;
};

// Xerces-C's reading into state; false, with the reason as the last error, when it refuses the
// document.
bool ReadInto(const std::string& bytes, XmlDocState& state) {
  // A parser of its own: a Xerces-C parser keeps the XML version of its last declaration (and,
  // after a failure, other state) for the next parse, so a kept one would read a document by what
  // it read before.
  auto reader = std::make_unique<ConfiguredParser>();
  reader->parser.set_state(&state);
  bool failed = true;
  std::string error;
  try {
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                             u"document");
    reader->parser.parse(source);
    failed = reader->errors.failed();
    error = reader->errors.message();
  } catch (const UnknownVersion& e) {
    error = "XML version \"" + e.version + "\" is not supported";
  } catch (const TooManyNodes&) {
    error = "the document has more than " + std::to_string(qor_xml::kMaxDocumentNodes) + " nodes";
  } catch (const OutOfMemoryException&) {
    error = "out of memory";
  } catch (const XMLException& e) {
    error = Utf8(e.getMessage());
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (...) {
    error = "the parser failed";
  }
  reader->parser.set_state(nullptr);
  if (failed) QorFail(E_FAIL, error);
  return !failed;
}

}  // namespace

HRESULT ParseWithXerces(const std::string& source, qor_xml::XmlDocRef& document) {
  document.reset();
  if (!qor_xml::EnsureXerces()) return QorFail(E_FAIL, "the XML services are not available");
  auto state = std::make_shared<XmlDocState>();
  if (!ReadInto(source, *state)) return E_FAIL;
  if (state->document()->FirstElementChild() == nullptr) {
    return QorFail(E_FAIL, "the parser produced no document");
  }
  document = std::move(state);
  return S_OK;
}

}  // namespace test_support
