// Configured Xerces-C DOM parsers, lent from a process-wide pool for one parse at a time; the
// parsed document is adopted from the parser so that it outlives the parse.
#include "XmlParser.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "XmlPrologCheck.h"
#include "XmlRuntime.h"

XERCES_CPP_NAMESPACE_USE

namespace qor_xml {
namespace {

// Entity references that a parse may expand; without a DTD only the predefined ones exist.
constexpr XMLSize_t kEntityExpansionLimit = 10000;

const char kDoctypeRefused[] = "a document type declaration (DOCTYPE) is not accepted";

struct DoctypeRefused {};
struct TooManyNodes {};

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
               std::to_string(e.getColumnNumber()) + ": " + ToUtf8(e.getMessage());
  }

  bool failed_ = false;
  std::string message_;
};

// A DOM parser that records each element's attributes in document order (the DOM keeps them
// sorted by name), refuses a document type declaration should one ever reach it, and stops a
// document with more than kMaxDocumentNodes nodes before it builds them.
class OrderKeepingParser : public XercesDOMParser {
 public:
  void startElement(const XMLElementDecl& elemDecl, const unsigned int urlId,
                    const XMLCh* const elemPrefix, const RefVectorOf<XMLAttr>& attrList,
                    const XMLSize_t attrCount, const bool isEmpty, const bool isRoot) override {
    CountNodes(1 + attrCount);
    XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty,
                                  isRoot);
    if (attrCount == 0 || order_ == nullptr) return;
    // The new element is the current node, for an empty element too (its end has just run).
    DOMNode* node = getCurrentNode();
    if (node == nullptr || node->getNodeType() != DOMNode::ELEMENT_NODE) return;
    auto* element = static_cast<DOMElement*>(node);
    std::vector<DOMAttr*>& ordered = (*order_)[element];
    ordered.reserve(attrCount);
    for (XMLSize_t i = 0; i < attrCount; ++i) {
      if (DOMAttr* attr = element->getAttributeNode(attrList.elementAt(i)->getName())) {
        ordered.push_back(attr);
      }
    }
  }

  void docCharacters(const XMLCh* const chars, const XMLSize_t length,
                     const bool cdataSection) override {
    CountNodes(1);
    XercesDOMParser::docCharacters(chars, length, cdataSection);
  }
  void docComment(const XMLCh* const comment) override {
    CountNodes(1);
    XercesDOMParser::docComment(comment);
  }
  void docPI(const XMLCh* const target, const XMLCh* const data) override {
    CountNodes(1);
    XercesDOMParser::docPI(target, data);
  }

  void doctypeDecl(const DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                   const bool) override {
    throw DoctypeRefused();
  }

  void set_order(AttributeOrder* order) { order_ = order; }
  // Starts the count of a new document (a pooled parser serves many, one at a time).
  void reset_count() { nodes_ = 0; }

 private:
  void CountNodes(XMLSize_t count) {
    nodes_ += count;
    if (nodes_ > kMaxDocumentNodes) throw TooManyNodes();
  }

  AttributeOrder* order_ = nullptr;
  XMLSize_t nodes_ = 0;  // nodes of the current document
};

// The parser of one parse with what it points to.
struct ThreadParser {
  ThreadParser() {
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    parser.setValidationScheme(XercesDOMParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setLoadSchema(false);
    parser.setLoadExternalDTD(false);
    parser.setSkipDTDValidation(true);
    parser.setDisableDefaultEntityResolution(true);
    parser.setXMLEntityResolver(&resolver);
    parser.setSecurityManager(&security);
    parser.setErrorHandler(&errors);
    parser.setExitOnFirstFatalError(true);
    parser.setCreateEntityReferenceNodes(false);
  }

  SecurityManager security;
  NothingResolver resolver;
  FirstErrorHandler errors;
  OrderKeepingParser parser;
};

// Parsers kept for the whole process and lent out for one parse at a time: request processors
// run on a new thread each, so a parser kept per thread would still be made anew for every request.
// A parser goes back only after a successful parse of an XML 1.0 document (declared so, or without
// a declaration): a Xerces-C parser keeps the XML version of its last declaration for the next
// parse (after an XML 1.1 document, a document without a declaration would be read by the 1.1
// rules), and a failed parse may leave other state behind. Such a parser is dropped, so the outcome
// of a parse depends on its own document only; the node count starts again with each document.
// The pool is never destroyed: a detached thread may still give a parser back while the process
// exits.
class ParserPool {
 public:
  static ParserPool& Instance() {
    static ParserPool* const pool = new ParserPool();
    return *pool;
  }

  std::unique_ptr<ThreadParser> Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<ThreadParser> parser = std::move(idle_.back());
        idle_.pop_back();
        return parser;
      }
    }
    return std::make_unique<ThreadParser>();
  }

  void Give(std::unique_ptr<ThreadParser> parser) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(parser));
  }

 private:
  static constexpr std::size_t kMaxIdle = 16;  // more parsers in use at once are not kept
  std::mutex mutex_;
  std::vector<std::unique_ptr<ThreadParser>> idle_;  // guarded by mutex_
};

// One parser for one parse; a nested parse takes another one.
class ParserLease {
 public:
  ParserLease() : parser_(ParserPool::Instance().Take()) {}
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;
  ~ParserLease() {
    if (reusable_) ParserPool::Instance().Give(std::move(parser_));
  }

  ThreadParser* operator->() const { return parser_.get(); }
  // The parse succeeded on an XML 1.0 document: the parser may serve the next one.
  void MarkReusable() { reusable_ = true; }

 private:
  std::unique_ptr<ThreadParser> parser_;
  bool reusable_ = false;
};

}  // namespace

HRESULT ParseWithoutPrologCheck(std::string_view bytes, XmlDocRef& document, std::string& error) {
  document.reset();
  if (!EnsureXerces()) {
    error = "the XML services are not available";
    return E_FAIL;
  }
  auto state = std::make_shared<XmlDocState>();
  ParserLease lease;
  lease->errors.resetErrors();
  lease->parser.reset_count();
  lease->parser.set_order(&state->attributeOrder);
  bool failed = true;
  try {
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                             "document");
    lease->parser.parse(source);
    failed = lease->errors.failed();
    error = lease->errors.message();
  } catch (const DoctypeRefused&) {
    error = kDoctypeRefused;
  } catch (const TooManyNodes&) {
    error = "the document has more than " + std::to_string(kMaxDocumentNodes) + " nodes";
  } catch (const OutOfMemoryException&) {
    error = "out of memory";
  } catch (const XMLException& e) {
    error = ToUtf8(e.getMessage());
  } catch (const DOMException& e) {
    error = ToUtf8(e.getMessage());
  } catch (...) {
    error = "the parser failed";
  }
  lease->parser.set_order(nullptr);
  if (!failed) state->doc = lease->parser.adoptDocument();
  if (state->doc == nullptr) {
    lease->parser.resetDocumentPool();  // frees what a failed parse left behind
    if (!failed) error = "the parser produced no document";
    return E_FAIL;
  }
  // Without a declaration a document is read as XML 1.0 and leaves the parser as it was.
  const XMLCh* version = state->doc->getXmlVersion();
  if (version == nullptr || *version == 0 || XMLString::equals(version, u"1.0")) {
    lease.MarkReusable();
  }
  document = std::move(state);
  return S_OK;
}

HRESULT ParseDocument(std::string_view bytes, XmlDocRef& document, std::string& error) {
  document.reset();
  if (bytes.size() > kMaxDocumentBytes) {
    error = "the document is larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB";
    return E_FAIL;
  }
  if (!CheckProlog(bytes, error)) return E_FAIL;
  return ParseWithoutPrologCheck(bytes, document, error);
}

}  // namespace qor_xml
