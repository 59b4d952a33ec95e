// The two internal exchanges of the listener controller (preLoginEx and the forced logout): their
// command document and thin request, and the wait for the request processor that runs them.
// The controller owns the processor alone until it has been joined and read, and publishes it as
// its current one afterwards. Owned by the library.
// Thread-safety: each call works on what it is given; the processor must not be shared yet.
#pragma once

#include "QorUnicodeString.h"
#include "VelTarvoClientTrace.h"
#include "VelTarvoControllerTexts.h"

class VelTarvoRequestProcessor;

namespace veltarvo {

// Writes the command document as fileName into the open working directory (traced as
// " TARVOREQUEST Directory Path: "), copies it to the dump directory and sets the thin request
// that names it; writtenIn is the directory once the document is there. Writes nothing when no
// directory is open (S_OK, both outputs untouched).
HRESULT WriteInternalRequest(VelTarvoClientTraceStep& step,
                             const VelTarvoDirectoryHandle& directory, const char* fileName,
                             const QorUnicodeString& document, const LiteralDocumentTexts& texts,
                             QorUnicodeString& thinRequest, VelTarvoDirectoryHandle& writtenIn);

// Waits for the processor, deletes the command document (fileName of writtenIn, when a document
// was written) and returns the processor's answer.
QorUnicodeString AwaitInternalAnswer(VelTarvoRequestProcessor* processor,
                                     const VelTarvoDirectoryHandle& writtenIn,
                                     const char* fileName);

}  // namespace veltarvo
