// VelTarvoClientUtils: static helpers for reading thin requests and command documents.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include "QorUnicodeString.h"
#include "QorXMLDOM.h"
#include "QorXMLFactory.h"

class VelTarvoClientUtils {
 public:
  // Parses the thin request text; its root element must carry "dirname" and "filename", both
  // non-empty, "filename" a single path component (no "/", not "." or ".."). On success
  // actualReqPath = dirname joined with filename and dumpDir = dirname. Anything else: a negative
  // result and both outputs empty (never a path outside "dirname").
  static HRESULT ParseThinReqToBuildActualReqPath(QorIXMLSAX2Factory_var& saxFactory,
                                                  QorIXMLDOMDocumentBuilder_var& builder,
                                                  const QorUnicodeString& thinRequest,
                                                  QorUnicodeString& actualReqPath,
                                                  QorUnicodeString& dumpDir);

  // The attributes "cas_transient", "passport_url" and "tenant" of the first child element
  // "ruv_transient_info" of root; each empty when missing. E_INVALIDARG without a root.
  static HRESULT ParseRUVModeTransientInfo(QorIDOMElement_var root, QorUnicodeString& casTransient,
                                           QorUnicodeString& passportUrl, QorUnicodeString& tenant);

  // TARVO_DO_SERVICE_PORT_FILE, or "DOService/vutengine.port" under "QorTemp"; empty when neither
  // is set.
  static QorUnicodeString GetDOServicePortFilePath();
};
