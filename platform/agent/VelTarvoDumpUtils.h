// VelTarvoDumpUtils: copies for diagnosis. Dumps are written only when TARVO_DUMP_DIR names a
// directory: into one sub-directory per process ("tarvo-<pid>", 0700) inside it. Dumped text is
// masked like trace lines.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include "QorUnicodeString.h"

class VelTarvoDumpUtils {
 public:
  // Copies the file into the dump directory under its own name; S_FALSE when dumps are off.
  static HRESULT CopyToTARVODUMPUniqueDirectory(const QorUnicodeString& path);
  // The per-process dump directory (made on first use), empty when dumps are off.
  static QorUnicodeString GetDumpDirectory();
};
