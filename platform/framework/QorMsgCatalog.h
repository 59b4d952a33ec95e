// Message catalogues: text files named after the catalogue ("<catalog>.msg"), lines "key = text",
// searched on the directories of QOR_MSG_PATH (":"-separated), then the installed data directory.
// A file is read once per process.
// Thread-safety: BuildMessage may be called from any thread.
#pragma once

#include "QorString.h"
#include "QorUnicodeString.h"

class QorMsgCatalog {
 public:
  // The catalogue's text for key, "%1".."%9" replaced by the parameters; defaultText when no
  // catalogue file has the key.
  static QorUnicodeString BuildMessage(const QorString& catalog, const QorString& key,
                                       const QorUnicodeString* parameters, int parameterCount,
                                       const QorUnicodeString& defaultText);
  // Forgets what was read (tests that change QOR_MSG_PATH).
  static void ResetCache();
};
