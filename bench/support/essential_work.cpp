// The essential work of one request with Xerces-C called directly.
#include "essential_work.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

#include "request_files.h"

namespace tarvo_bench {

namespace xc = xercesc;

// Takes one request from thin request to thin response with Xerces-C. Handle passes the directory
// and file name from the thin request to the parse of the command document, the cname and cse
// found there to the response document, and that document's path to the thin response. These steps
// share one Impl: its parser settings, its UTF-8 transcoder and one memory target that both
// outgoing documents are serialised into, so the bytes are copied out before the next
// serialisation. Exceptions thrown while parsing or serialising become a false return.
const char kResponseDocumentName[] = "BenchResponse.xml";

// Threads that arrive together wait in call_once until the one initialisation has finished, so
// each of them returns to a library that is ready.
void EnsureXercesInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { xc::XMLPlatformUtils::Initialize(); });
}

// Keeps the root element's attributes of a SAX2 scan.
class RootHandler : public xc::DefaultHandler {
 public:
  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const xc::Attributes& attributes) override {
    // The root is the first element to start; later start tags must not replace its values.
    if (seen) return;
    seen = true;
    (void)qname;
    cname = attributes.getValue(u"cname");
    cse = attributes.getValue(u"cse");
    // The parser owns the attribute text and need not keep it after this callback, so it is
    // copied. A missing attribute becomes an empty string.
    cname_text = cname ? std::u16string(cname) : std::u16string();
    cse_text = cse ? std::u16string(cse) : std::u16string();
  }
  // Must run before each scan: with seen still set, the handler would ignore the new root.
  void reset() {
    seen = false;
    cname_text.clear();
    cse_text.clear();
  }

  bool seen = false;
  const XMLCh* cname = nullptr;
  const XMLCh* cse = nullptr;
  std::u16string cname_text, cse_text;
};

// First member of Impl: Xerces must be ready before any of its objects is constructed.
struct XercesReady {
  XercesReady() { EnsureXercesInitialized(); }
};

struct EssentialWork::Impl {
  XercesReady ready;
  Options options;
  std::unique_ptr<xc::XercesDOMParser> parser;
  xc::DOMImplementation* dom = nullptr;
  xc::DOMLSSerializer* serializer = nullptr;
  xc::DOMLSOutput* output = nullptr;
  xc::MemBufFormatTarget target;
  std::unique_ptr<xc::XMLTranscoder> utf8;
  std::string file_bytes;
  std::unique_ptr<xc::SAX2XMLReader> scanner;
  RootHandler root_handler;

  explicit Impl(Options o) : options(o) {
    // Without reuse the pointer stays null, which Parse takes as the sign to make a parser for
    // each call.
    if (options.reuse_parser) parser = NewParser();
    // Asking for the "LS" feature yields an implementation with load and save support, which the
    // two casts below rely on.
    dom = xc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    serializer = static_cast<xc::DOMImplementationLS*>(dom)->createLSSerializer();
    output = static_cast<xc::DOMImplementationLS*>(dom)->createLSOutput();
    output->setEncoding(u"UTF-8");
    // The output keeps only a pointer to target, so every write of the serializer lands there.
    output->setByteStream(&target);
    xc::XMLTransService::Codes code;
    utf8.reset(
        xc::XMLPlatformUtils::fgTransService->makeNewTranscoderFor("UTF-8", code, 16 * 1024));
    scanner.reset(xc::XMLReaderFactory::createXMLReader());
    // The scan is kept to reading markup: no validation, no namespace processing, no external DTD
    // and no default resolution of external entities.
    scanner->setFeature(xc::XMLUni::fgSAX2CoreValidation, false);
    scanner->setFeature(xc::XMLUni::fgSAX2CoreNameSpaces, false);
    scanner->setFeature(xc::XMLUni::fgXercesLoadExternalDTD, false);
    scanner->setFeature(xc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    scanner->setContentHandler(&root_handler);
    // DefaultHandler throws on a fatal error, which the catch in ReadRootAttributes turns into
    // false.
    scanner->setErrorHandler(&root_handler);
  }
  // This body runs before the members are destroyed, so the output is released while target still
  // exists. dom belongs to the Xerces registry and is not released here.
  ~Impl() {
    output->release();
    serializer->release();
  }

  // Uses the same restrictions as the scanner above. Entity references are replaced by their
  // content instead of being kept as nodes in the tree.
  static std::unique_ptr<xc::XercesDOMParser> NewParser() {
    auto p = std::make_unique<xc::XercesDOMParser>();
    p->setValidationScheme(xc::XercesDOMParser::Val_Never);
    p->setDoNamespaces(false);
    p->setDoSchema(false);
    p->setLoadExternalDTD(false);
    p->setDisableDefaultEntityResolution(true);
    p->setCreateEntityReferenceNodes(false);
    return p;
  }

  // Parses source with the kept parser (or a new one) and hands the root to use().
  template <typename Use>
  bool Parse(const xc::InputSource& source, Use use) {
    // Holds a parser made for this call alone; p points into it, so it has to live to the end of
    // the function.
    std::unique_ptr<xc::XercesDOMParser> own;
    xc::XercesDOMParser* p = parser.get();
    if (!p) {
      own = NewParser();
      p = own.get();
    }
    bool ok = false;
    try {
      p->parse(source);
      xc::DOMDocument* document = p->getDocument();
      xc::DOMElement* root = document ? document->getDocumentElement() : nullptr;
      // No error handler is installed, so the error count tells whether the document was
      // well-formed. use() runs only on a clean parse that has a root, and its own verdict becomes
      // the result.
      ok = p->getErrorCount() == 0 && root && use(root);
    } catch (...) {
      ok = false;
    }
    // Frees the parsed document, so a kept parser does not pile up one per request. use() must
    // therefore copy what it needs and keep no node pointers.
    p->resetDocumentPool();
    return ok;
  }

  // The transcoded bytes belong to out and go with it, hence the copy.
  std::string ToUtf8(const XMLCh* text) {
    xc::TranscodeToStr out(text, utf8.get());
    return std::string(reinterpret_cast<const char*>(out.str()), out.length());
  }
  // An absent attribute gives an empty string, so callers cannot tell it from one that is present
  // but empty.
  std::string Attribute(const xc::DOMElement* element, const XMLCh* name) {
    return ToUtf8(element->getAttribute(name));
  }

  // Serialises document into target; false on a serializer failure.
  bool Serialize(xc::DOMDocument* document) {
    // The target appends; without the reset the new document would follow the bytes of the
    // previous one.
    target.reset();
    try {
      return serializer->write(document, output);
    } catch (...) {
      return false;
    }
  }

  // The converted text lives only until this returns, which is enough because the document keeps
  // its own copy.
  void SetAttribute(xc::DOMElement* element, const XMLCh* name, const std::string& value) {
    xc::TranscodeFromStr in(reinterpret_cast<const XMLByte*>(value.data()), value.size(),
                            utf8.get());
    element->setAttribute(name, in.str());
  }
};

EssentialWork::EssentialWork() : EssentialWork(Options{}) {}
EssentialWork::EssentialWork(Options options) : impl_(std::make_unique<Impl>(options)) {}
EssentialWork::~EssentialWork() = default;

bool EssentialWork::ParseThinRequest(const std::string& text, std::string& dirname,
                                     std::string& filename) {
  // The final false leaves the buffer with the caller: the source reads text in place and does not
  // free it.
  const xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                     "ThinRequest", false);
  return impl_->Parse(source, [&](xc::DOMElement* root) {
    dirname = impl_->Attribute(root, u"dirname");
    filename = impl_->Attribute(root, u"filename");
    return !dirname.empty() && !filename.empty();
  });
}

bool EssentialWork::ParseCommandDocument(const std::string& path, std::string& cname,
                                         std::string& cse) {
  auto use = [&](xc::DOMElement* root) {
    cname = impl_->Attribute(root, u"cname");
    cse = impl_->Attribute(root, u"cse");
    // Only cname is required; an empty cse still counts as success.
    return !cname.empty();
  };
  // Both branches end in the same parse and differ only in who reads the file. In the first,
  // file_bytes must stay unchanged until Parse returns, because the source borrows it.
  if (impl_->options.document_in_memory) {
    if (!ReadWholeFile(path, impl_->file_bytes)) return false;
    const xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(impl_->file_bytes.data()),
                                       impl_->file_bytes.size(), "CommandDocument", false);
    return impl_->Parse(source, use);
  }
  xc::TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(path.data()), path.size(),
                            impl_->utf8.get());
  // The source is constructed outside Parse, so an exception from it would not meet the catch in
  // there.
  try {
    const xc::LocalFileInputSource source(wide.str());
    return impl_->Parse(source, use);
  } catch (...) {
    return false;
  }
}

bool EssentialWork::ReadRootAttributes(const std::string& path, std::string& cname,
                                       std::string& cse) {
  if (!ReadWholeFile(path, impl_->file_bytes)) return false;
  const xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(impl_->file_bytes.data()),
                                     impl_->file_bytes.size(), "CommandDocument", false);
  RootHandler& handler = impl_->root_handler;
  handler.reset();
  xc::XMLPScanToken token;
  bool ok = false;
  try {
    if (impl_->scanner->parseFirst(source, token)) {
      // Each parseNext moves the scan on by one step, so for <a cname="x"><b/></a> the loop stops
      // once the tag of a has been handled. It also stops when the scanner can go no further.
      // Markup after the root's start tag is not checked.
      while (!handler.seen && impl_->scanner->parseNext(token)) {
      }
    }
    // Ends the unfinished progressive scan, so the kept scanner can begin on another document.
    impl_->scanner->parseReset(token);
    ok = handler.seen;
  } catch (...) {
    ok = false;
  }
  // cname and cse are left untouched when no root was seen.
  if (!ok) return false;
  cname = impl_->ToUtf8(handler.cname_text.c_str());
  cse = impl_->ToUtf8(handler.cse_text.c_str());
  return !cname.empty();
}

bool EssentialWork::ScanFile(const std::string& path) {
  // A static function has no Impl that would have started Xerces, so this must come before the
  // reader is created.
  EnsureXercesInitialized();
  // Each thread builds its reader on its first call and keeps it; later calls then spend their
  // time on scanning and not on construction.
  static thread_local std::unique_ptr<xc::SAX2XMLReader> reader(
      xc::XMLReaderFactory::createXMLReader());
  try {
    const std::u16string name(path.begin(), path.end());  // the benchmarks' paths are ASCII
    const xc::LocalFileInputSource source(name.c_str());
    reader->parse(source);
    return true;
  } catch (...) {
    return false;
  }
}

// path is set once the document is serialised but before the file is written, so after a false
// return it may name a file that was not completed.
bool EssentialWork::WriteResponseDocument(const std::string& directory, const std::string& cname,
                                          const std::string& cse, std::string& path,
                                          WriteMode mode) {
  xc::DOMDocument* document = impl_->dom->createDocument(nullptr, u"response", nullptr);
  xc::DOMElement* root = document->getDocumentElement();
  impl_->SetAttribute(root, u"cname", cname);
  impl_->SetAttribute(root, u"cse", cse);
  root->setAttribute(u"result", u"success");
  root->setAttribute(u"statecode", u"StateSuccessful");
  xc::DOMElement* info = document->createElement(u"info");
  root->appendChild(info);
  xc::DOMElement* reason = document->createElement(u"reason");
  info->appendChild(reason);
  reason->appendChild(document->createTextNode(u"pong: the agent is alive"));
  xc::DOMElement* server = document->createElement(u"server");
  server->setAttribute(u"name", u"bench-server");
  server->setAttribute(u"version", u"0.1.0");
  info->appendChild(server);
  const bool serialized = impl_->Serialize(document);
  // Released before the result is checked, so both outcomes free the document and its nodes; the
  // serialised bytes are already in target.
  document->release();
  if (!serialized) return false;
  path = directory + "/" + kResponseDocumentName;
  const std::string bytes(reinterpret_cast<const char*>(impl_->target.getRawBuffer()),
                          impl_->target.getLen());
  switch (mode) {
    case WriteMode::kNewFile:
      return WriteNewFile(path, bytes);
    case WriteMode::kOverwrite: {
      // Truncation drops the earlier response, O_CREAT covers the first one, and O_NOFOLLOW makes
      // the open fail when the last path component is a symbolic link.
      const int fd =
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      const bool wrote =
          ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      // close stands first so that the descriptor is released even after a failed or short write.
      return ::close(fd) == 0 && wrote;
    }
    // One path serves both modes because rename creates the name or replaces it; they differ only
    // in whether the file existed beforehand.
    case WriteMode::kTemporaryAndRename:
    case WriteMode::kRenameOverExisting: {
      const std::string temporary = directory + "/.response.tmp";
      return WriteNewFile(temporary, bytes) && ::rename(temporary.c_str(), path.c_str()) == 0;
    }
    case WriteMode::kTwoRenames: {
      const std::string first = directory + "/.response.tmp1";
      const std::string second = directory + "/.response.tmp2";
      return WriteNewFile(first, bytes) && ::rename(first.c_str(), second.c_str()) == 0 &&
             ::rename(second.c_str(), path.c_str()) == 0;
    }
  }
  return false;
}

bool EssentialWork::BuildThinResponse(const std::string& response_path, std::string& reply) {
  // Splits at the last slash: "/tmp/r1/BenchResponse.xml" gives "/tmp/r1" and "BenchResponse.xml".
  // A path without a slash is refused before a document is created.
  const std::size_t slash = response_path.rfind('/');
  if (slash == std::string::npos) return false;
  xc::DOMDocument* document = impl_->dom->createDocument(nullptr, u"response", nullptr);
  xc::DOMElement* root = document->getDocumentElement();
  impl_->SetAttribute(root, u"dirname", response_path.substr(0, slash));
  impl_->SetAttribute(root, u"filename", response_path.substr(slash + 1));
  root->appendChild(document->createTextNode(u"SomeThing"));
  const bool serialized = impl_->Serialize(document);
  document->release();
  if (!serialized) return false;
  reply.assign(reinterpret_cast<const char*>(impl_->target.getRawBuffer()), impl_->target.getLen());
  return true;
}

bool EssentialWork::Handle(const std::string& thin_request, std::string& reply) {
  // Only the last step fills reply, and && stops at the first failure, so a failed request leaves
  // it empty.
  reply.clear();
  std::string dirname, filename, cname, cse, response_path;
  return ParseThinRequest(thin_request, dirname, filename) &&
         ParseCommandDocument(dirname + "/" + filename, cname, cse) &&
         WriteResponseDocument(dirname, cname, cse, response_path) &&
         BuildThinResponse(response_path, reply);
}

}  // namespace tarvo_bench
