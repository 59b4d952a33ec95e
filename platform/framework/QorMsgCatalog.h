// Message catalogues: text files named after the catalogue ("<catalog>.msg"), lines "key = text",
// searched on the directories of QOR_MSG_PATH (":"-separated), then the installed data directory.
// Blank lines and lines starting with "#" are skipped; the first line of a key counts, and the
// first file that has the key wins. A file is read once per process.
// Thread-safety: BuildMessage may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "QorString.h"
#include "QorUnicodeString.h"

class QorMsgCatalog {
 public:
  // The catalogue's text for key, "%1".."%9" replaced by the parameters; defaultText (its
  // markers replaced the same way) when no catalogue file has the key or the catalogue name is
  // empty or holds a "/".
  static QorUnicodeString BuildMessage(const QorString& catalog, const QorString& key,
                                       const QorUnicodeString* parameters, int parameterCount,
                                       const QorUnicodeString& defaultText);
  // The directories searched, in order: those of QOR_MSG_PATH (empty entries skipped), then the
  // installed data directory.
  static std::vector<std::string> SearchDirectories();
  // Forgets what was read (tests that change QOR_MSG_PATH).
  static void ResetCache();
};
