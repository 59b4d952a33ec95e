// VelTarvoCache: a process-wide named cache of components ("download_command", for instance),
// placed by components of the agent and read by the request processor.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include "QorBaseUnknown.h"
#include "QorUnicodeString.h"
#include "QorVar.h"

class VelTarvoCache {
 public:
  // The cached component, or an empty handle.
  static QorIUnknown_var GetCache(const QorUnicodeString& name);
  // Places (or, with an empty handle, removes) an entry.
  static void SetCache(const QorUnicodeString& name, QorIUnknown_var component);
  static void Clear();  // tests
};
