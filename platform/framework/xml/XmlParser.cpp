// Configured Xerces-C parsers, lent from a process-wide pool for one parse at a time, that build
// the framework's own document tree.
#include "XmlParser.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLRecognizer.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "QorCheck.h"
#include "XmlPrologCheck.h"
#include "XmlRuntime.h"

XERCES_CPP_NAMESPACE_USE

namespace qor_xml {
namespace {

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
               std::to_string(e.getColumnNumber()) + ": " + ToUtf8(e.getMessage());
  }

  bool failed_ = false;
  std::string message_;
};

// A scanner client that builds the framework's own tree (XmlDocState.h) from what Xerces-C reads
// and stops a document with more than kMaxDocumentNodes nodes before it builds them. Text is kept
// as the Xerces-C DOM would keep it: adjacent character data in one text node, each CDATA section a
// node of its own, entity references expanded; whitespace outside the root element is not kept.
// Tests compare the framework's own reader with it.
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
    declaredVersion_ = Utf8(versionStr);
    // The scanner lets other "1." texts through: "1.1" is kept, other "1." and digits are read
    // and written back as "1.0", as the framework's reader reads them; the rest is refused.
    if (declaredVersion_ == "1.1") {
      state_->xmlVersion = declaredVersion_;
    } else if (IsXml10Version(declaredVersion_)) {
      state_->xmlVersion = "1.0";
    } else {
      throw UnknownVersion{declaredVersion_};
    }
  }
  // The version the last document's declaration named, empty without one.
  const std::string& declared_version() const { return declaredVersion_; }

  // Starts a new document (a pooled parser serves many, one at a time); null when done.
  void set_state(XmlDocState* state) {
    state_ = state;
    current_ = state ? state->document() : nullptr;
    nodes_ = 0;
    inText_ = false;
    text_.clear();
    declaredVersion_.clear();
  }

 private:
  static std::string Utf8(const XMLCh* text) {
    std::string out;
    AppendUtf8(out, text, XMLString::stringLen(text));
    return out;
  }
  void CountNodes(XMLSize_t count) {
    nodes_ += count;
    if (nodes_ > kMaxDocumentNodes) throw TooManyNodes();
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
  XMLSize_t nodes_ = 0;         // nodes of the current document
  bool inText_ = false;         // character data since the last markup, in text_
  std::string text_;
  std::string declaredVersion_;
};

// The parser of one parse with what it points to.
struct ThreadParser {
  ThreadParser() {
    // The well-formedness scanner: it checks everything a document without a DTD must satisfy,
    // and never reads a document type declaration's content (no entity is declared, nothing
    // external is loaded, nothing can expand), which the prolog check refuses in any case.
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

// Parsers kept for the whole process and lent out for one parse at a time: the threads that parse
// come and go (a pool of workers grows and shrinks), so a parser kept per thread would often be
// made anew.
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

// The Xerces-C reader: a lent parser builds the tree (tests compare the framework's reader with
// it). False, with the reason as the last error, when it refuses the document.
bool ParseWithXerces(std::string_view bytes, XmlDocState& state) {
  ParserLease lease;
  lease->errors.resetErrors();
  lease->parser.set_state(&state);
  bool failed = true;
  std::string error;
  try {
    // A UTF-16 name: a narrow one would be converted under a process-wide transcoder lock.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                             u"document");
    lease->parser.parse(source);
    failed = lease->errors.failed();
    error = lease->errors.message();
  } catch (const UnknownVersion& e) {
    error = "XML version \"" + e.version + "\" is not supported";
  } catch (const TooManyNodes&) {
    error = "the document has more than " + std::to_string(kMaxDocumentNodes) + " nodes";
  } catch (const OutOfMemoryException&) {
    error = "out of memory";
  } catch (const XMLException& e) {
    error = ToUtf8(e.getMessage());
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (...) {
    error = "the parser failed";
  }
  const std::string declared = lease->parser.declared_version();
  lease->parser.set_state(nullptr);
  if (failed) {
    QorFail(E_FAIL, error);
    return false;
  }
  // Without a declaration a document is read as XML 1.0 and leaves the parser as it was.
  if (declared.empty() || declared == "1.0") lease.MarkReusable();
  return true;
}

// The encoding that a document's first bytes announce, as the Xerces-C readers sense it: a byte
// order mark, or an XML declaration ("<?xml" and a blank) in the code units of UTF-16 or UCS-4.
// kOtherEncoding: a byte-wide encoding: UTF-8 after the UTF-8 byte order mark, else UTF-8 unless
// the XML declaration names another.
struct SensedEncoding {
  XMLRecognizer::Encodings encoding = XMLRecognizer::OtherEncoding;
  std::size_t bom = 0;  // bytes of the byte order mark
};

// Whether bytes open with "<?xml" and a blank in code units of width bytes.
bool OpensWithDeclaration(std::string_view bytes, std::size_t width, bool bigEndian) {
  static const char kOpening[] = "<?xml";
  if (bytes.size() < 6 * width) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[i * width + k]);
      unit |= static_cast<std::uint32_t>(byte) << (8 * (bigEndian ? width - 1 - k : k));
    }
    const bool expected = i < 5 ? unit == static_cast<unsigned char>(kOpening[i])
                                : unit == ' ' || unit == '\t' || unit == '\n' || unit == '\r';
    if (!expected) return false;
  }
  return true;
}

SensedEncoding SenseEncoding(std::string_view bytes) {
  auto starts = [&](const char* prefix, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
  };
  if (starts("\0\0\xFE\xFF", 4)) return {XMLRecognizer::UCS_4B, 4};
  if (starts("\xFF\xFE\0\0", 4)) return {XMLRecognizer::UCS_4L, 4};
  if (starts("\xFE\xFF", 2)) return {XMLRecognizer::UTF_16B, 2};
  if (starts("\xFF\xFE", 2)) return {XMLRecognizer::UTF_16L, 2};
  // Without a byte order mark only the XML declaration tells wide code units: a document that
  // opens otherwise is read in bytes.
  if (OpensWithDeclaration(bytes, 4, true)) return {XMLRecognizer::UCS_4B, 0};
  if (OpensWithDeclaration(bytes, 4, false)) return {XMLRecognizer::UCS_4L, 0};
  if (OpensWithDeclaration(bytes, 2, true)) return {XMLRecognizer::UTF_16B, 0};
  if (OpensWithDeclaration(bytes, 2, false)) return {XMLRecognizer::UTF_16L, 0};
  if (starts("\x4C\x6F\xA7\x94", 4)) return {XMLRecognizer::EBCDIC, 0};
  return {};
}

bool EqualsIgnoringAsciiCase(std::string_view name, const XMLCh* other) {
  auto lower = [](std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  std::size_t i = 0;
  for (; other[i] != 0; ++i) {
    if (i == name.size() || lower(static_cast<unsigned char>(name[i])) != lower(other[i])) {
      return false;
    }
  }
  return i == name.size();
}

// The names of UTF-16 and UCS-4 that leave the byte order open. The Xerces-C readers keep reading
// a document whose declaration names one of them in the code units it opens in; one that opens in
// bytes stays UTF-8. Every other name is the encoding of what follows the declaration.
bool NamesWideWithoutOrder(std::string_view encoding) {
  static const XMLCh* const kNames[] = {
      XMLUni::fgUTF16EncodingString,  XMLUni::fgUTF16EncodingString2,
      XMLUni::fgUTF16EncodingString3, XMLUni::fgUTF16EncodingString4,
      XMLUni::fgUTF16EncodingString5, XMLUni::fgUTF16EncodingString6,
      XMLUni::fgUTF16EncodingString7, XMLUni::fgUCS4EncodingString,
      XMLUni::fgUCS4EncodingString2,  XMLUni::fgUCS4EncodingString3,
      XMLUni::fgUCS4EncodingString4,  XMLUni::fgUCS4EncodingString5};
  for (const XMLCh* name : kNames) {
    if (EqualsIgnoringAsciiCase(encoding, name)) return true;
  }
  return false;
}

// A document that opens in bytes is read as UTF-8 when its declaration names UTF-8 or a wide
// encoding without byte order.
bool ReadsBytesAsUtf8(std::string_view encoding) {
  return EqualsIgnoringAsciiCase(encoding, XMLUni::fgUTF8EncodingString) ||
         EqualsIgnoringAsciiCase(encoding, XMLUni::fgUTF8EncodingString2) ||
         NamesWideWithoutOrder(encoding);
}

// A document that opens with a byte order mark is in the encoding the mark tells, whatever its
// declaration names: the bytes are what they are, and reading them in the declared encoding
// instead would turn its characters into others ("\xC3\xA9" read as ISO-8859-1 is "Ã©").
bool ReadsAnyAsMarked(std::string_view) {
  return true;
}

// Transcoders are made for blocks of this many characters: a transcoder keeps per-character
// state for one block only, so it is never asked for more at once (asked for a whole large text,
// some write past that state).
constexpr XMLSize_t kTranscodeBlock = 16 * 1024;

// The UTF-16 of bytes, one block at a time. Throws what the transcoder throws, and
// std::runtime_error on bytes it cannot take.
std::u16string TranscodeInBlocks(std::string_view bytes, XMLTranscoder& transcoder,
                                 const std::string& name) {
  std::u16string wide;
  wide.reserve(bytes.size());
  std::vector<XMLCh> block(kTranscodeBlock);
  std::vector<unsigned char> sizes(kTranscodeBlock);
  const auto* in = reinterpret_cast<const XMLByte*>(bytes.data());
  std::size_t done = 0;
  while (done < bytes.size()) {
    XMLSize_t eaten = 0;
    const XMLSize_t made = transcoder.transcodeFrom(in + done, bytes.size() - done, block.data(),
                                                    block.size(), eaten, sizes.data());
    if (eaten == 0) throw std::runtime_error("the document is not valid " + name);
    wide.append(block.data(), made);
    done += eaten;
  }
  return wide;
}

// The UTF-8 of text in another encoding, through a Xerces-C transcoder; false, with the reason as
// the last error, when the bytes are not text in that encoding.
bool ConvertToUtf8(std::string_view bytes, XMLTranscoder* transcoder, const std::string& name,
                   std::string& utf8) {
  std::string error;
  if (transcoder == nullptr) {
    QorFail(E_FAIL, "the encoding \"" + name + "\" is not supported");
    return false;
  }
  try {
    const std::u16string wide = TranscodeInBlocks(bytes, *transcoder, name);
    const XMLCh* text = wide.data();
    const XMLSize_t length = wide.size();
    for (XMLSize_t i = 0; i < length; ++i) {
      const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
      const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
      if (low || (high && (i + 1 == length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF))) {
        QorFail(E_FAIL, "the document is not valid " + name + " (an unpaired surrogate)");
        return false;
      }
      if (high) ++i;
    }
    utf8.clear();
    AppendUtf8(utf8, text, length);
    return true;
  } catch (const XMLException& e) {
    error = "the document is not valid " + name + ": " + ToUtf8(e.getMessage());
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::runtime_error& e) {
    error = e.what();
  } catch (...) {
    error = "the document is not valid " + name;
  }
  QorFail(E_FAIL, error);
  return false;
}

// The transcoder for an encoding, by name or as sensed, or null when there is none.
std::unique_ptr<XMLTranscoder> MakeTranscoder(const std::string& name) {
  XMLTransService::Codes code = XMLTransService::Ok;
  return std::unique_ptr<XMLTranscoder>(
      XMLPlatformUtils::fgTransService->makeNewTranscoderFor(name.c_str(), code, kTranscodeBlock));
}
std::unique_ptr<XMLTranscoder> MakeTranscoder(XMLRecognizer::Encodings encoding) {
  XMLTransService::Codes code = XMLTransService::Ok;
  return std::unique_ptr<XMLTranscoder>(
      XMLPlatformUtils::fgTransService->makeNewTranscoderFor(encoding, code, kTranscodeBlock));
}

// Converts bytes (a view of the state's source) from the encoding name to UTF-8, which becomes the
// source; replaced, when not null, receives the text it replaced. False, with the reason as the
// last error, when the bytes are not text in that encoding.
bool ConvertSource(XmlDocState& state, std::string_view bytes, XMLTranscoder* transcoder,
                   const std::string& name, std::string* replaced) {
  state.xmlVersion.clear();
  std::string utf8;
  if (!ConvertToUtf8(bytes, transcoder, name, utf8)) return false;
  std::string before = state.ReplaceSource(std::move(utf8));
  if (replaced != nullptr) *replaced = std::move(before);
  return true;
}

// A first reading that may stop at the declaration: true with the verdict in read when it did
// not (parsed or failed), false when the declaration names another encoding to read in.
bool ReadUnlessOtherEncoding(XmlScanResult result, bool& read) {
  if (result == XmlScanResult::kOtherEncoding) return false;
  read = result == XmlScanResult::kParsed;
  return true;
}

bool ScanConverted(XmlKeep keep, XmlDocState& state) {
  return ScanUtf8Document(keep, kMaxDocumentNodes, state, nullptr, nullptr) ==
         XmlScanResult::kParsed;
}

// The framework's reader (XmlScanner.h) over the state's source; a document in another encoding
// than UTF-8 is converted first (the conversion becomes the source). False, with the reason as the
// last error, when the document is refused.
bool ReadWithOwnReader(XmlKeep keep, XmlDocState& state) {
  const SensedEncoding sensed = SenseEncoding(state.source());
  std::string declared;
  if (sensed.encoding == XMLRecognizer::EBCDIC) {
    QorFail(E_FAIL, "documents encoded in EBCDIC are not accepted");
    return false;
  }
  if (sensed.encoding == XMLRecognizer::OtherEncoding) {
    const std::string& source = state.source();
    const bool marked = source.size() >= 3 && std::memcmp(source.data(), "\xEF\xBB\xBF", 3) == 0;
    bool read = false;
    if (ReadUnlessOtherEncoding(
            ScanUtf8Document(keep, kMaxDocumentNodes, state,
                             marked ? ReadsAnyAsMarked : ReadsBytesAsUtf8, &declared),
            read)) {
      return read;
    }
    // Without a mark, the declaration names another byte-wide encoding: the whole document is
    // read in it.
    return ConvertSource(state, state.source(), MakeTranscoder(declared).get(), declared,
                         nullptr) &&
           ScanConverted(keep, state);
  }
  // Wide code units: converted from the encoding sensed, the document is read so while it opens
  // with a byte order mark, or its declaration names none or a wide encoding without byte order.
  std::string_view bytes = state.source();
  bytes.remove_prefix(sensed.bom);
  // Bytes that end inside a code unit are no text in the encoding (the Xerces-C readers let them
  // pass unread).
  const std::string sensedName = ToUtf8(XMLRecognizer::nameForEncoding(sensed.encoding));
  const std::size_t unit =
      sensed.encoding == XMLRecognizer::UCS_4B || sensed.encoding == XMLRecognizer::UCS_4L ? 4 : 2;
  if (bytes.size() % unit != 0) {
    QorFail(E_FAIL, "the document is not valid " + sensedName + " (it ends inside a code unit)");
    return false;
  }
  const std::size_t offset = sensed.bom, length = bytes.size();
  std::string wide;  // the document's bytes, kept while the declaration may name another encoding
  if (!ConvertSource(state, bytes, MakeTranscoder(sensed.encoding).get(), sensedName, &wide)) {
    return false;
  }
  bool read = false;
  if (ReadUnlessOtherEncoding(
          ScanUtf8Document(keep, kMaxDocumentNodes, state,
                           sensed.bom != 0 ? ReadsAnyAsMarked : NamesWideWithoutOrder, &declared),
          read)) {
    return read;
  }
  // Without a mark, the declaration decides: what follows it is read in the encoding it names,
  // and fails unless it is written in it.
  state.ReplaceSource(std::move(wide));
  bytes = std::string_view(state.source()).substr(offset, length);
  return ConvertSource(state, bytes, MakeTranscoder(declared).get(), declared, nullptr) &&
         ScanConverted(keep, state);
}

}  // namespace

HRESULT ParseWithoutPrologCheck(std::string source, XmlDocRef& document, XmlKeep keep,
                                bool withXerces) {
  document.reset();
  if (!EnsureXerces()) return QorFail(E_FAIL, "the XML services are not available");
  auto state = std::make_shared<XmlDocState>();
  bool read;
  if (withXerces) {
    read = ParseWithXerces(source, *state);
  } else {
    state->AdoptSource(std::move(source));
    read = ReadWithOwnReader(keep, *state);
  }
  if (!read) return E_FAIL;
  if (state->document()->FirstElementChild() == nullptr) {
    return QorFail(E_FAIL, "the parser produced no document");
  }
  document = std::move(state);
  return S_OK;
}

HRESULT ParseDocument(std::string source, XmlDocRef& document, XmlKeep keep) {
  document.reset();
  if (source.size() > kMaxDocumentBytes) {
    return QorFail(
        E_FAIL, "the document is larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB");
  }
  if (FAILED(CheckProlog(source))) return E_FAIL;
  return ParseWithoutPrologCheck(std::move(source), document, keep);
}

}  // namespace qor_xml
