// The XML services' link to Xerces-C: the once-per-process initialisation, and the conversions
// between the framework's UTF-8 strings and Xerces-C's UTF-16 text.
// Owned by the XML services (internal); Xerces-C is initialised once and never terminated, since
// the library lives inside a host process that may use it too.
// Thread-safety: every function may be called from any thread; conversions use a transcoder of
// the calling thread.
#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <string>
#include <string_view>

#include "QorUnicodeString.h"

namespace qor_xml {

// Initialises Xerces-C on first use (thread-safe). False when it could not be initialised; the
// reason is then the calling thread's last error.
bool EnsureXerces();

// Keeps text as the calling thread's last error and returns code.
HRESULT RefuseWith(HRESULT code, const std::string& text);

// A NUL-terminated UTF-16 copy of a UTF-8 text.
class XmlText {
 public:
  XmlText() = default;
  XmlText(const XmlText&) = delete;
  XmlText& operator=(const XmlText&) = delete;
  ~XmlText();

  // False (and an empty text) when utf8 is not valid UTF-8 or holds a NUL character.
  bool Assign(std::string_view utf8);
  const XMLCh* c_str() const;
  std::size_t size() const { return size_; }

 private:
  XMLCh* text_ = nullptr;
  std::size_t size_ = 0;
};

// UTF-8 of length UTF-16 units (the whole NUL-terminated text when length is npos). A null text
// gives an empty string.
std::string ToUtf8(const XMLCh* text, std::size_t length = std::string::npos);
// Appends the UTF-8 of length UTF-16 units to out; a lone surrogate becomes U+FFFD.
void AppendUtf8(std::string& out, const XMLCh* text, std::size_t length);

// True when every character of text may appear in an XML 1.0 document (surrogates paired).
bool IsXmlText(const XMLCh* text, std::size_t length);

}  // namespace qor_xml
