// VelTarvoDumpUtils: copies for diagnosis. Dumps are written only when TARVO_DUMP_DIR names a
// directory: into one sub-directory per process ("tarvo-<pid>", 0700) inside it; one found there
// already is used only when it is a real directory of this user closed to others. Dumped text is
// masked like trace lines (VelTarvoTraceMask); files (0600) replace earlier dumps of the same name.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include "QorUnicodeString.h"
#include "VelTarvoDirectoryHandle.h"

class VelTarvoDumpUtils {
 public:
  // Copies the file into the dump directory under its own name; S_FALSE when dumps are off.
  static HRESULT CopyToTARVODUMPUniqueDirectory(const QorUnicodeString& path);
  // The same for the file name of the open directory dir.
  static HRESULT CopyToTARVODUMPUniqueDirectory(const VelTarvoDirectoryHandle& dir,
                                                const QorUnicodeString& name);
  // The per-process dump directory (made on first use), empty when dumps are off.
  static QorUnicodeString GetDumpDirectory();
};
