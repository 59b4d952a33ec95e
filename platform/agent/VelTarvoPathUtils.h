// VelTarvoPathUtils: directories and diagnostic dumps.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include "QorUnicodeString.h"
#include "QorXMLDOM.h"
#include "QorXMLFactory.h"
#include "VelTarvoPath.h"

class VelTarvoPathUtils {
 public:
  static bool Exists(const VelTarvoPath& path);
  // Creates the directory (0700); S_OK when it already is a directory. Parents are not made.
  static HRESULT MakeDir(const VelTarvoPath& path);
  // Removes the directory with its content; symbolic links inside are removed, never followed, and
  // a path that is itself a symbolic link is refused (E_FAIL).
  static HRESULT RemoveDir(const VelTarvoPath& path);
  // Writes the document under fileName into the dump directory (see VelTarvoDumpUtils.h) when
  // dumps are on; S_FALSE when they are off. fileName must be a single file name (no "/", not "."
  // or ".."): E_INVALIDARG otherwise, since it is made from a connector's command name.
  static HRESULT DumpFile(const QorUnicodeString& fileName, QorIXMLDOMDocumentBuilder_var& builder,
                          QorIDOMDocument_var& document);
};
