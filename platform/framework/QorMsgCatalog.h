// Message catalogues: text files named after the catalogue ("<catalog>.msg"), lines "key = text",
// searched on the directories of QOR_MSG_PATH (separated like the system's search lists: ":", or
// ";" on Windows), then the installed data directory:
// "share/tarvo" beside the installed program or library that holds the framework (wherever the
// installed tree was put), the source tree's "data" for a program run from the build tree, and
// the data directory of the prefix the build was configured for.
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
  // empty or holds a path separator.
  static QorUnicodeString BuildMessage(const QorString& catalog, const QorString& key,
                                       const QorUnicodeString* parameters, int parameterCount,
                                       const QorUnicodeString& defaultText);
  // The directories searched, in order: those of QOR_MSG_PATH (empty entries skipped), then the
  // installed data directories.
  static std::vector<std::string> SearchDirectories();
  // The installed data directories, as found for this process.
  static std::vector<std::string> InstalledDirectories();
  // Replaces the installed data directories (a host that keeps its catalogues elsewhere, tests);
  // ResetInstalledDirectories goes back to the ones found.
  static void SetInstalledDirectories(std::vector<std::string> directories);
  static void ResetInstalledDirectories();
  // Forgets what was read (tests that change QOR_MSG_PATH).
  static void ResetCache();
};
