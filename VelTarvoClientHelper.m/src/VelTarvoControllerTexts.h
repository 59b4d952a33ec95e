// Helpers for the texts and files that the listener controller writes itself: escaping values
// pasted into XML, writing a whole document in one write, and the internal thin request of the
// preLoginEx and logout exchanges and their command documents. Owned by the library. Thread-safety:
// pure functions; the file writer touches only the file it is given.
#pragma once

#include <optional>

#include "QorResult.h"
#include "QorUnicodeString.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoDirectoryHandle.h"

namespace veltarvo {

// The value with &, <, >, " and ' written as character references, for pasting between quotes.
QorUnicodeString EscapeXml(const QorUnicodeString& value);

// The trace texts of one literal document: the content line (null: none), the failed write and
// the finished file.
struct LiteralDocumentTexts {
  const char* contentTrace;
  const char* writeFailed;
  const char* written;
};

// Opens the file name of the open directory dir with mode "w", traces the content, writes text in
// one write and closes the file. Traces " Error : Cannot open file  : " and returns the open's
// result when it cannot be opened; traces texts.writeFailed and returns the write's result when
// the write fails (each followed by the file's path).
HRESULT WriteLiteralDocument(VelTarvoClientTraceStep& step, const VelTarvoDirectoryHandle& dir,
                             const QorUnicodeString& name, const QorUnicodeString& text,
                             const LiteralDocumentTexts& texts);

// `<?xml version="1.0"?><request filename="F" dirname="D"/>`, the values escaped.
QorUnicodeString InternalThinRequest(const QorUnicodeString& fileName,
                                     const QorUnicodeString& directory);

// The head of both internal command documents, up to and including the blank after "command":
// the XML declaration, a line feed and `<command `.
inline constexpr char kInternalCommandHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<command ";

// An internal command document: the head, then `cse = "<integration>" cname = "<commandName>"`,
// with ` maincname = "<mainCommandName>"` when one is given, then ` />`; the values escaped, so
// that a connector's values cannot change the command.
QorUnicodeString InternalCommandDocument(const QorUnicodeString& integration,
                                         const char* commandName,
                                         const std::optional<QorUnicodeString>& mainCommandName);

}  // namespace veltarvo
