// The one way the listener controller parses XML (a launch request, a connector's command
// document): without validation, no entity resolver, no error handler. Owned by the library.
// Thread-safety: as the builder (any thread).
#pragma once

#include "QorXMLFactory.h"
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

}  // namespace veltarvo
