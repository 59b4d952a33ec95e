// Helpers for the texts and files that the listener controller writes itself.
#include "VelTarvoControllerTexts.h"

#include <string>

#include "QorFiles.h"

namespace veltarvo {

// Works in a single pass over the raw value, and bytes other than the five cases pass through
// unchanged. A value must be escaped only once: an ampersand that already starts a reference is
// escaped again, so "&lt;" would come out as "&amp;lt;".
QorUnicodeString EscapeXml(const QorUnicodeString& value) {
  std::string escaped;
  escaped.reserve(value.str().size());
  for (char c : value.str()) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return QorUnicodeString(std::move(escaped));
}

HRESULT WriteLiteralDocument(VelTarvoClientTraceStep& step, const VelTarvoDirectoryHandle& dir,
                             const QorUnicodeString& name, const QorUnicodeString& text,
                             const LiteralDocumentTexts& texts) {
  const QorUnicodeString path = dir.PathOf(name);
  QorFileDescriptor file = kQorInvalidFile;
  HRESULT hr = dir.OpenFile(name, "w", file);
  if (FAILED(hr)) {
    step << " Error : Cannot open file  : " << path;
    return hr;
  }
  if (texts.contentTrace) step << texts.contentTrace << text;
  std::size_t written = 0;
  hr = QorFWrite(file, text.ConvertToChar(), static_cast<std::size_t>(text.GetLengthInByte()),
                 written);
  if (FAILED(hr)) {
    step << texts.writeFailed << path;
    QorFClose(file);
    return hr;
  }
  step << texts.written;
  QorFClose(file);
  return hr;
}

QorUnicodeString InternalThinRequest(const QorUnicodeString& fileName,
                                     const QorUnicodeString& directory) {
  return QorUnicodeString("<?xml version=\"1.0\"?><request filename=\"") + EscapeXml(fileName) +
         "\" dirname=\"" + EscapeXml(directory) + "\"/>";
}

QorUnicodeString InternalCommandDocument(const QorUnicodeString& integration,
                                         const char* commandName,
                                         const std::optional<QorUnicodeString>& mainCommandName) {
  // Unlike the other two values, commandName is pasted as it stands, so it must be free of quotes,
  // ampersands and angle brackets.
  QorUnicodeString document = QorUnicodeString(kInternalCommandHead) + " cse = \"" +
                              EscapeXml(integration) + "\" cname = \"" + commandName + "\"";
  // An absent optional leaves the attribute out, while a present but empty one still writes
  // maincname = "".
  if (mainCommandName) document = document + " maincname = \"" + EscapeXml(*mainCommandName) + "\"";
  return document + " />";
}

}  // namespace veltarvo
