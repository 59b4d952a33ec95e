// Xerces-C initialisation and the UTF-8 <-> UTF-16 conversions of the XML services.
#include "XmlRuntime.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <memory>
#include <mutex>

#include "QorCheck.h"

// Starts Xerces-C and converts text between UTF-8 and its UTF-16. XmlText::Assign and ToUtf8 rely
// on EnsureXerces having succeeded, because for non-empty text they use a per-thread transcoder
// made by the service it sets up. AppendUtf8 and IsXmlText work on the code units alone and need
// no transcoder. What a transcoder throws during a conversion is caught here and becomes false or
// an empty string.
XERCES_CPP_NAMESPACE_USE

namespace qor_xml {
namespace {

constexpr XMLSize_t kTranscodeBlock = 16 * 1024;
const XMLCh kEmpty[1] = {0};

// Explicitly UTF-8, whatever the process locale says.
XMLTranscoder* ThreadUtf8Transcoder() {
  // One per thread, so conversions need no lock. If creation gives null, the pointer stays empty
  // and the thread's next call tries again.
  thread_local std::unique_ptr<XMLTranscoder> transcoder;
  if (!transcoder) {
    XMLTransService::Codes code = XMLTransService::Ok;
    transcoder.reset(XMLPlatformUtils::fgTransService->makeNewTranscoderFor(XMLRecognizer::UTF_8,
                                                                            code, kTranscodeBlock));
  }
  return transcoder.get();
}

}  // namespace

bool EnsureXerces() {
  static std::once_flag once;
  static bool ready = false;
  static std::string failure;
  // The lambda catches everything: an exception leaving call_once would keep the flag unset and
  // the next caller would initialise again. As it stands, a failure is final for the process.
  std::call_once(once, [] {
    try {
      XMLPlatformUtils::Initialize();
      ready = XMLPlatformUtils::fgTransService != nullptr;
      if (!ready) failure = "the XML services have no transcoding service";
    } catch (const XMLException& e) {
      failure = "the XML services could not be initialised: " + ToUtf8(e.getMessage());
    } catch (...) {
      failure = "the XML services could not be initialised";
    }
  });
  // Outside call_once, so that every thread that asks later also gets the stored reason as its own
  // last error.
  if (!ready) QorSetLastError(E_FAIL, failure.c_str());
  return ready;
}

HRESULT RefuseWith(HRESULT code, const std::string& text) {
  QorSetLastError(code, text.c_str());
  return code;
}

XmlText::~XmlText() {
  if (text_) XMLPlatformUtils::fgMemoryManager->deallocate(text_);
}

bool XmlText::Assign(std::string_view utf8) {
  if (text_) XMLPlatformUtils::fgMemoryManager->deallocate(text_);
  text_ = nullptr;
  size_ = 0;
  // An empty text succeeds without an allocation; c_str then returns kEmpty, never null.
  if (utf8.empty()) return true;
  // c_str hands out a NUL-terminated text, which an inner NUL would cut short.
  if (utf8.find('\0') != std::string_view::npos) return false;
  XMLTranscoder* transcoder = ThreadUtf8Transcoder();
  if (!transcoder) return false;
  try {
    TranscodeFromStr converted(reinterpret_cast<const XMLByte*>(utf8.data()), utf8.size(),
                               transcoder);
    size_ = converted.length();
    // adopt passes the buffer's ownership to this object, so the destructor or the next Assign
    // must free it through the Xerces-C memory manager.
    text_ = converted.adopt();
    return true;
  } catch (...) {  // invalid UTF-8 or no memory
    size_ = 0;
    return false;
  }
}

const XMLCh* XmlText::c_str() const {
  return text_ ? text_ : kEmpty;
}

std::string ToUtf8(const XMLCh* text, std::size_t length) {
  if (text == nullptr) return std::string();
  if (length == std::string::npos) length = XMLString::stringLen(text);
  if (length == 0) return std::string();
  XMLTranscoder* transcoder = ThreadUtf8Transcoder();
  if (!transcoder) return std::string();
  try {
    TranscodeToStr converted(text, length, transcoder);
    return std::string(reinterpret_cast<const char*>(converted.str()), converted.length());
  } catch (...) {  // only a lone surrogate, which neither parsing nor building can produce
    return std::string();
  }
}

void AppendUtf8(std::string& out, const XMLCh* text, std::size_t length) {
  // One byte per unit is exact for ASCII; other text grows the string further.
  out.reserve(out.size() + length);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      const bool paired =
          c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      // A pair uses two units, hence the ++i. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600, written as F0 9F 98 80.
      c = paired ? 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00) : 0xFFFD;
    }
    // The branches write all bytes but the last, which the shared line after them adds: U+00E9
    // gives C3 here, then A9.
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsXmlText(const XMLCh* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const XMLCh c = text[i];
    if (c >= 0x20 && c <= 0xD7FF) continue;
    if (c == 0x9 || c == 0xA || c == 0xD) continue;
    if (c >= 0xE000 && c <= 0xFFFD) continue;
    // A high surrogate counts only with a low one right after it, and both are consumed. A lone
    // half, U+FFFE, U+FFFF and the other control characters fall through to false.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace qor_xml
