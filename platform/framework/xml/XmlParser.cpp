// The parse of one document: its size and prolog checked, its encoding sniffed (a document in
// another encoding than UTF-8 converted first), then read by the framework's own reader.
#include "XmlParser.h"

#include <memory>
#include <string>

#include "QorCheck.h"
#include "XmlEncodingSniffer.h"
#include "XmlPrologCheck.h"
#include "XmlTranscoding.h"

namespace qor_xml {
namespace {

// A document that opens in bytes is read as UTF-8 when its declaration names UTF-8 or a wide
// encoding without byte order (the Xerces-C readers read a document whose declaration names one
// of those in the code units it opens in); every other name is the encoding of what follows the
// declaration.
bool ReadsBytesAsUtf8(std::string_view encoding) {
  return NamesUtf8(encoding) || NamesWideWithoutOrder(encoding);
}

// A document that opens with a byte order mark is in the encoding the mark tells, whatever its
// declaration names: the bytes are what they are, and reading them in the declared encoding
// instead would turn its characters into others ("\xC3\xA9" read as ISO-8859-1 is "Ã©").
bool ReadsAnyAsMarked(std::string_view) {
  return true;
}

// Converts bytes (a view of the state's source) to UTF-8 from encoding (the code units sniffed, or
// the name a declaration gives), and the conversion becomes the source; replaced, when not null,
// receives the text it replaced. False, with the reason as the last error, when the bytes are not
// text in that encoding.
template <class Encoding>
bool ConvertSource(XmlDocState& state, std::string_view bytes, const Encoding& encoding,
                   std::string* replaced) {
  state.xmlVersion.clear();
  std::string utf8;
  if (!ConvertToUtf8(bytes, encoding, utf8)) return false;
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
    return ConvertSource(state, state.source(), declared, nullptr) && ScanConverted(keep, state);
  }
  // Wide code units: converted from the encoding sniffed, the document is read so while it opens
  // with a byte order mark, or its declaration names none or a wide encoding without byte order.
  std::string_view bytes = state.source();
  bytes.remove_prefix(sniffed.bom);
  // Bytes that end inside a code unit are no text in the encoding (the Xerces-C readers let them
  // pass unread).
  if (bytes.size() % sniffed.width() != 0) {
    QorFail(E_FAIL, "the document is not valid " + EncodingName(sniffed.units) +
                        " (it ends inside a code unit)");
    return false;
  }
  const std::size_t offset = sniffed.bom, length = bytes.size();
  std::string wide;  // the document's bytes, kept while the declaration may name another encoding
  if (!ConvertSource(state, bytes, sniffed.units, &wide)) return false;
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
  return ConvertSource(state, bytes, declared, nullptr) && ScanConverted(keep, state);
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
