// VelITarvoClientContext: the agent-wide store of login and configuration values that the host
// hands to the listener, and that listeners and request processors read and update.
// Held through VelITarvoClientContext_var; implemented by VelTarvoClientContextAdapter.
// Thread-safety: every operation stands alone and may be called from any thread.
#pragma once

#include "QorBaseUnknown.h"
#include "QorUnicodeString.h"
#include "QorVar.h"

class VelITarvoClientContext : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(VelITarvoClientContext)

  // Directory of this listener's port file and process-id file.
  virtual QorUnicodeString GetPortFileDirPath() = 0;
  virtual HRESULT SetPortFileDirPath(const QorUnicodeString& dir) = 0;
  // Remember a directory for the next secondary listener; make the remembered one this context's
  // port-file directory.
  virtual HRESULT SetPortFileDirPathForSecThread(const QorUnicodeString& dir) = 0;
  virtual HRESULT UpdatePortFileDirPathForSecThread() = 0;

  // Decimal texts of the port range; empty means the listener's defaults.
  virtual QorUnicodeString GetPortRangeMin() = 0;
  virtual QorUnicodeString GetPortRangeMax() = 0;
  virtual HRESULT SetPortRange(const QorUnicodeString& min, const QorUnicodeString& max) = 0;

  virtual HRESULT SetShmKeyForFCS(const QorUnicodeString& key) = 0;
  virtual HRESULT SetShmKeyForMCS(const QorUnicodeString& key) = 0;
  virtual QorUnicodeString GetShmKeyForFCS() = 0;
  virtual QorUnicodeString GetShmKeyForMCS() = 0;

  // Name of the command registry in use; empty until set.
  virtual QorUnicodeString GetClientCmdRegistry() = 0;
  virtual HRESULT SetCommandRegistry(const QorUnicodeString& registry) = 0;

  virtual QorUnicodeString GetIntegrationName() = 0;
  virtual HRESULT SetIntegrationName(const QorUnicodeString& name) = 0;
  virtual QorUnicodeString GetIID() = 0;
  virtual HRESULT SetIID(const QorUnicodeString& iid) = 0;
  virtual QorUnicodeString GetSecurityContextName() = 0;
  virtual HRESULT SetSecurityContextName(const QorUnicodeString& name) = 0;

  virtual unsigned char IsRUVSecondaryMode() = 0;
  virtual HRESULT SetRUVSecondaryMode(unsigned char secondary) = 0;
  // CAS transient URL, passport URL, tenant, in this order. The transient value is registered as
  // a trace secret.
  virtual HRESULT SetRUVTransInfo(const QorUnicodeString& casTransient,
                                  const QorUnicodeString& passportUrl,
                                  const QorUnicodeString& tenant) = 0;
  virtual HRESULT GetRUVTransInfo(QorUnicodeString& casTransient, QorUnicodeString& passportUrl,
                                  QorUnicodeString& tenant) = 0;
};
QOR_DECLARE_VAR(VelITarvoClientContext);
