// The one way the listener controller parses XML (a launch request, a connector's command
// document): without validation, no entity resolver, no error handler. Owned by the library.
// Thread-safety: as the builder (any thread).
#pragma once

#include <string>
#include <utility>

#include "QorCheck.h"
#include "QorFiles.h"
#include "QorXMLFactory.h"
#include "VelTarvoDirectoryHandle.h"
#include "VelTarvoXmlOptions.h"

namespace veltarvo {

// The parse's result, or E_FAIL when it succeeded without a document.
inline HRESULT ParseDocument(QorIXMLDOMDocumentBuilder_var& builder, QorIXMLInputSource_var& source,
                             QorIDOMDocument_var& document,
                             const XmlOptions& options = ParseWithoutValidation()) {
  HRESULT hr = builder->Parse(source, document, options.names, options.values,
                              QorIXMLEntityResolver_var(), QorIXMLErrorHandler_var());
  return (SUCCEEDED(hr) && !document) ? E_FAIL : hr;
}

// The document name of the open directory dir, read whole (never through a symbolic link, never
// waiting on a FIFO) and parsed from what was read: the very file of the directory that was
// checked, whatever stands at its path by now. The input source is named sourceName and the
// file's path, as in the reasons of a failure.
inline HRESULT ParseDocumentIn(QorIXMLDOMDocumentBuilder_var& builder,
                               const VelTarvoDirectoryHandle& dir, const QorUnicodeString& name,
                               const char* sourceName, QorIDOMDocument_var& document,
                               const XmlOptions& options = ParseWithoutValidation()) {
  document.Clear();
  const std::string described = std::string(sourceName) + " (" + dir.PathOf(name).str() + ")";
  std::string text;
  // A byte more than a parse takes, so that the parse itself refuses a document that is too large.
  const HRESULT read = dir.ReadFile(name, kQorMaxXmlDocumentBytes + 1, text);
  if (read == QOR_E_FILE_TOO_LARGE) {
    return QorFail(E_FAIL, described + ": the document is larger than " +
                               std::to_string(kQorMaxXmlDocumentBytes >> 20) + " MiB");
  }
  if (FAILED(read)) return QorFail(E_FAIL, described + ": " + QorGetLastErrorText());
  // The text moves into the document that is built from it: it is never held twice.
  QorIXMLInputSource_var source;
  HRESULT hr = QorCreateInputSourceTakingText(std::move(text), QorUnicodeString(described), source);
  if (FAILED(hr)) return hr;
  if (!source) return E_FAIL;
  return ParseDocument(builder, source, document, options);
}

}  // namespace veltarvo
