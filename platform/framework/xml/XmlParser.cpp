// The parse of one document: its size and prolog checked, its encoding sensed (a document in
// another encoding than UTF-8 converted first), then read by the framework's own reader.
#include "XmlParser.h"

#include <xercesc/framework/XMLRecognizer.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "QorCheck.h"
#include "XmlEncodingSniffer.h"
#include "XmlPrologCheck.h"
#include "XmlRuntime.h"

XERCES_CPP_NAMESPACE_USE

namespace qor_xml {
namespace {

// The Xerces-C name of the encoding of wide code units.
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

// The framework's reader (XmlScanner.h) over the state's source, whose prolog has been checked in
// the code units sniffed; a document in another encoding than UTF-8 is converted first (the
// conversion becomes the source). False, with the reason as the last error, when the document is
// refused.
bool ReadWithOwnReader(XmlKeep keep, XmlDocState& state, const XmlSniffedEncoding& sniffed) {
  std::string declared;
  if (sniffed.units == XmlCodeUnits::kBytes) {
    bool read = false;
    if (ReadUnlessOtherEncoding(
            ScanUtf8Document(keep, kMaxDocumentNodes, state,
                             sniffed.bom != 0 ? ReadsAnyAsMarked : ReadsBytesAsUtf8, &declared),
            read)) {
      return read;
    }
    // Without a mark, the declaration names another byte-wide encoding: the whole document is
    // read in it.
    return ConvertSource(state, state.source(), MakeTranscoder(declared).get(), declared,
                         nullptr) &&
           ScanConverted(keep, state);
  }
  // Wide code units: converted from the encoding sniffed, the document is read so while it opens
  // with a byte order mark, or its declaration names none or a wide encoding without byte order.
  const XMLRecognizer::Encodings encoding = RecognizerEncoding(sniffed.units);
  std::string_view bytes = state.source();
  bytes.remove_prefix(sniffed.bom);
  // Bytes that end inside a code unit are no text in the encoding (the Xerces-C readers let them
  // pass unread).
  const std::string sensedName = ToUtf8(XMLRecognizer::nameForEncoding(encoding));
  if (bytes.size() % sniffed.width() != 0) {
    QorFail(E_FAIL, "the document is not valid " + sensedName + " (it ends inside a code unit)");
    return false;
  }
  const std::size_t offset = sniffed.bom, length = bytes.size();
  std::string wide;  // the document's bytes, kept while the declaration may name another encoding
  if (!ConvertSource(state, bytes, MakeTranscoder(encoding).get(), sensedName, &wide)) {
    return false;
  }
  bool read = false;
  if (ReadUnlessOtherEncoding(
          ScanUtf8Document(keep, kMaxDocumentNodes, state,
                           sniffed.bom != 0 ? ReadsAnyAsMarked : NamesWideWithoutOrder, &declared),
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

HRESULT ParseDocument(std::string source, XmlDocRef& document, XmlKeep keep) {
  document.reset();
  if (source.size() > kMaxDocumentBytes) {
    return QorFail(
        E_FAIL, "the document is larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB");
  }
  const XmlSniffedEncoding sniffed = SniffEncoding(source);
  if (FAILED(CheckProlog(source, sniffed))) return E_FAIL;
  if (!EnsureXerces()) return QorFail(E_FAIL, "the XML services are not available");
  auto state = std::make_shared<XmlDocState>();
  state->AdoptSource(std::move(source));
  if (!ReadWithOwnReader(keep, *state, sniffed)) return E_FAIL;
  if (state->document()->FirstElementChild() == nullptr) {
    return QorFail(E_FAIL, "the parser produced no document");
  }
  document = std::move(state);
  return S_OK;
}

}  // namespace qor_xml
