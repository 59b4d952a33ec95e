// The connector's reading of a response document.
#include "response_reader.h"

#include <memory>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/XMLString.hpp>

#include "essential_work.h"
#include "request_files.h"

namespace tarvo_bench {

namespace xc = xercesc;

// Loads a file into bytes, parses it from that memory and copies the root's "result" attribute
// out. The parser is set up on a thread's first call and reused afterwards. Validation, namespaces
// and external DTD loading are off.
bool ReadResponseDocument(const std::string& path, std::string& bytes, std::string& result) {
  result.clear();
  if (!ReadWholeFile(path, bytes) || bytes.empty()) return false;
  EnsureXercesInitialized();
  thread_local std::unique_ptr<xc::XercesDOMParser> parser;
  if (!parser) {
    parser = std::make_unique<xc::XercesDOMParser>();
    parser->setValidationScheme(xc::XercesDOMParser::Val_Never);
    parser->setDoNamespaces(false);
    parser->setLoadExternalDTD(false);
    parser->setDisableDefaultEntityResolution(true);
  }
  bool ok = false;
  try {
    // The false means that the source does not take over the buffer, so bytes must stay unchanged
    // during the parse.
    const xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                                       "ResponseDocument", false);
    parser->parse(source);
    const xc::DOMDocument* document = parser->getDocument();
    const xc::DOMElement* root = document ? document->getDocumentElement() : nullptr;
    // No error handler is installed, so malformed input has to be noticed through the error count.
    if (parser->getErrorCount() == 0 && root) {
      char* text = xc::XMLString::transcode(root->getAttribute(u"result"));
      result = text ? text : "";
      xc::XMLString::release(&text);
      ok = true;
    }
  } catch (...) {
    ok = false;
  }
  // Frees the DOM but keeps the parser, also after an exception. document and root are invalid
  // from here on, which is why result was copied before.
  parser->resetDocumentPool();
  return ok;
}

}  // namespace tarvo_bench
