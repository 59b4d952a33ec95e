// Xerces-C's initialisation, transcoders and character tables for the XML services.
#include "XmlTranscoding.h"

#include <xercesc/framework/XMLRecognizer.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "QorCheck.h"

// Converts documents in other encodings to UTF-8 in two steps: a Xerces-C transcoder turns the
// bytes into UTF-16 block by block, then, once the surrogates have been checked, AppendUtf8
// encodes the result. The two ConvertToUtf8 overloads differ in how they ask for the transcoder
// and meet in Convert, which turns exceptions into false and a last error. EnsureXerces must have
// returned true before either is called, as they use fgTransService without testing it. The
// remaining functions compare encoding names and look characters up in Xerces-C's name tables.
XERCES_CPP_NAMESPACE_USE

namespace qor_xml {
namespace {

// Transcoders are made for blocks of this many characters: a transcoder keeps per-character
// state for one block only, so it is never asked for more at once (asked for a whole large text,
// some write past that state).
constexpr XMLSize_t kTranscodeBlock = 16 * 1024;

std::string ToUtf8(const XMLCh* text) {
  std::string out;
  if (text != nullptr) AppendUtf8(out, text, XMLString::stringLen(text));
  return out;
}

XMLRecognizer::Encodings RecognizerEncoding(XmlCodeUnits units) {
  switch (units) {
    case XmlCodeUnits::kUtf16Big:
      return XMLRecognizer::UTF_16B;
    case XmlCodeUnits::kUtf16Little:
      return XMLRecognizer::UTF_16L;
    case XmlCodeUnits::kUcs4Big:
      return XMLRecognizer::UCS_4B;
    case XmlCodeUnits::kUcs4Little:
      return XMLRecognizer::UCS_4L;
    default:
      return XMLRecognizer::OtherEncoding;
  }
}

// Walks other up to its terminating zero. The size test inside the loop keeps name[i] within the
// view, which has no terminator, when name is the shorter one; the final test rejects a longer
// name, so "utf-8" matches "UTF-8" but "UTF-81" does not. Letters beyond ASCII are compared
// exactly.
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

// The UTF-16 of bytes, one block at a time. Throws what the transcoder throws, and
// std::runtime_error on bytes it cannot take.
std::u16string TranscodeInBlocks(std::string_view bytes, XMLTranscoder& transcoder,
                                 const std::string& name) {
  std::u16string wide;
  // A guess of one unit per byte to spare regrowth; append still grows the string if a transcoder
  // makes more. Empty input skips the loop and gives an empty text, which Convert counts as
  // success.
  wide.reserve(bytes.size());
  std::vector<XMLCh> block(kTranscodeBlock);
  std::vector<unsigned char> sizes(kTranscodeBlock);
  const auto* in = reinterpret_cast<const XMLByte*>(bytes.data());
  std::size_t done = 0;
  while (done < bytes.size()) {
    XMLSize_t eaten = 0;
    const XMLSize_t made = transcoder.transcodeFrom(in + done, bytes.size() - done, block.data(),
                                                    block.size(), eaten, sizes.data());
    // Without this, input the transcoder will not take would leave done where it is and the loop
    // would never end.
    if (eaten == 0) throw std::runtime_error("the document is not valid " + name);
    wide.append(block.data(), made);
    done += eaten;
  }
  return wide;
}

// The UTF-8 of bytes through a transcoder (null: none for the encoding name); false, with the
// reason as the last error, when the bytes are not text in that encoding.
bool Convert(std::string_view bytes, XMLTranscoder* transcoder, const std::string& name,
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
    // AppendUtf8 would quietly replace an unpaired surrogate by U+FFFD, so it has to be refused
    // here. The check runs over the joined text, not per block, so a pair split between two blocks
    // still counts as a pair. For example D83D followed by 0041 fails, as does DE00 with no high
    // surrogate before it.
    for (XMLSize_t i = 0; i < length; ++i) {
      const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
      const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
      if (low || (high && (i + 1 == length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF))) {
        QorFail(E_FAIL, "the document is not valid " + name + " (an unpaired surrogate)");
        return false;
      }
      // Steps over the low half of a checked pair, which the next turn would otherwise report as
      // unpaired.
      if (high) ++i;
    }
    // Cleared only now, so text that fails the checks above leaves the caller's string as it was.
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

}  // namespace

// The outcome of the first call is kept for the life of the process: a failed initialisation is
// not tried again. The lambda catches its exceptions because one that escaped call_once would
// leave the flag unset and the next call would run Initialize again. Concurrent callers wait in
// call_once, so they may read ready and failure afterwards without a lock.
bool EnsureXerces() {
  static std::once_flag once;
  static bool ready = false;
  static std::string failure;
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
  // Set on every failing call, not just the first, so that each caller finds the reason as its
  // last error.
  if (!ready) QorSetLastError(E_FAIL, failure.c_str());
  return ready;
}

bool ConvertToUtf8(std::string_view bytes, XmlCodeUnits units, std::string& utf8) {
  XMLTransService::Codes code = XMLTransService::Ok;
  // The transcoder is owned here and freed on return. Its block size must not be less than the
  // block TranscodeInBlocks passes, hence the shared constant. Failure is recognised by a null
  // pointer, which Convert reports; code is not read.
  const std::unique_ptr<XMLTranscoder> transcoder(
      XMLPlatformUtils::fgTransService->makeNewTranscoderFor(RecognizerEncoding(units), code,
                                                             kTranscodeBlock));
  return Convert(bytes, transcoder.get(), EncodingName(units), utf8);
}

bool ConvertToUtf8(std::string_view bytes, const std::string& encoding, std::string& utf8) {
  XMLTransService::Codes code = XMLTransService::Ok;
  const std::unique_ptr<XMLTranscoder> transcoder(
      XMLPlatformUtils::fgTransService->makeNewTranscoderFor(encoding.c_str(), code,
                                                             kTranscodeBlock));
  return Convert(bytes, transcoder.get(), encoding, utf8);
}

std::string EncodingName(XmlCodeUnits units) {
  return ToUtf8(XMLRecognizer::nameForEncoding(RecognizerEncoding(units)));
}

bool NamesUtf8(std::string_view encoding) {
  return EqualsIgnoringAsciiCase(encoding, XMLUni::fgUTF8EncodingString) ||
         EqualsIgnoringAsciiCase(encoding, XMLUni::fgUTF8EncodingString2);
}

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

// The Xerces-C tables take UTF-16 units, so a character from U+10000 up is split into a surrogate
// pair, while low stays 0 for a single unit. For U+10400 the offset is 0x400, giving D801 and
// DC00. c must not exceed U+10FFFF, or the high unit would leave the surrogate range.
bool IsNameCharBeyondAscii(char32_t c, bool v11, bool first) {
  XMLCh unit = static_cast<XMLCh>(c), low = 0;
  if (c >= 0x10000) {
    unit = static_cast<XMLCh>(0xD800 + ((c - 0x10000) >> 10));
    low = static_cast<XMLCh>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
  if (v11) {
    return first ? XMLChar1_1::isFirstNameChar(unit, low) : XMLChar1_1::isNameChar(unit, low);
  }
  return first ? XMLChar1_0::isFirstNameChar(unit, low) : XMLChar1_0::isNameChar(unit, low);
}

// Appends to out without clearing it. The reserve is exact for ASCII and a lower bound otherwise,
// as no unit yields less than one byte on average.
void AppendUtf8(std::string& out, const char16_t* text, std::size_t length) {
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
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The low unit is consumed by ++i only
      // when paired; after a lone high surrogate the next unit is still encoded in its own turn.
      c = paired ? 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00) : 0xFFFD;
    }
    // The lead byte carries the length and the top bits, and each following byte six more bits:
    // U+00E9 becomes C3 A9, U+1F600 becomes F0 9F 98 80.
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
    // The last six bits, common to the two, three and four byte forms.
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace qor_xml
