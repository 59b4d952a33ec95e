// VelTarvoClientContextAdapter: the client context component. The host creates one (one reference,
// its own) and hands it to the main listener; a secondary listener works on a copy made with the
// copy constructor, which shares nothing with its original.
// Defaults: every text empty (so the listener uses its port range 2000 to 5000), not RUV secondary.
// Thread-safety: every operation locks the object's own mutex; safe from any thread.
#pragma once

#include "QorBaseUnknown.h"
#include "QorMutex.h"
#include "VelITarvoClientContext.h"

class VelTarvoClientContextAdapter : public QorBaseUnknown, public VelITarvoClientContext {
 public:
  VelTarvoClientContextAdapter();
  VelTarvoClientContextAdapter(const VelTarvoClientContextAdapter& other);
  VelTarvoClientContextAdapter& operator=(const VelTarvoClientContextAdapter&) = delete;

  // QorIUnknown
  HRESULT QueryInterface(const QorIID& iid, void** out) override;

  // VelITarvoClientContext
  QorUnicodeString GetPortFileDirPath() override;
  HRESULT SetPortFileDirPath(const QorUnicodeString& dir) override;
  HRESULT SetPortFileDirPathForSecThread(const QorUnicodeString& dir) override;
  HRESULT UpdatePortFileDirPathForSecThread() override;
  QorUnicodeString GetPortRangeMin() override;
  QorUnicodeString GetPortRangeMax() override;
  HRESULT SetPortRange(const QorUnicodeString& min, const QorUnicodeString& max) override;
  HRESULT SetShmKeyForFCS(const QorUnicodeString& key) override;
  HRESULT SetShmKeyForMCS(const QorUnicodeString& key) override;
  QorUnicodeString GetShmKeyForFCS() override;
  QorUnicodeString GetShmKeyForMCS() override;
  QorUnicodeString GetClientCmdRegistry() override;
  HRESULT SetCommandRegistry(const QorUnicodeString& registry) override;
  QorUnicodeString GetIntegrationName() override;
  HRESULT SetIntegrationName(const QorUnicodeString& name) override;
  QorUnicodeString GetIID() override;
  HRESULT SetIID(const QorUnicodeString& iid) override;
  QorUnicodeString GetSecurityContextName() override;
  HRESULT SetSecurityContextName(const QorUnicodeString& name) override;
  unsigned char IsRUVSecondaryMode() override;
  HRESULT SetRUVSecondaryMode(unsigned char secondary) override;
  HRESULT SetRUVTransInfo(const QorUnicodeString& casTransient, const QorUnicodeString& passportUrl,
                          const QorUnicodeString& tenant) override;
  HRESULT GetRUVTransInfo(QorUnicodeString& casTransient, QorUnicodeString& passportUrl,
                          QorUnicodeString& tenant) override;

 protected:
  ~VelTarvoClientContextAdapter() override;

 private:
  // One member read or replaced under mutex_.
  template <class T>
  T Read(T VelTarvoClientContextAdapter::*member) const QOR_EXCLUDES(mutex_) {
    QorMutexLock lock(mutex_);
    return this->*member;
  }
  template <class T>
  HRESULT Store(T VelTarvoClientContextAdapter::*member, const T& value) QOR_EXCLUDES(mutex_) {
    QorMutexLock lock(mutex_);
    this->*member = value;
    return S_OK;
  }

  mutable QorMutex mutex_;
  QorUnicodeString portFileDir_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString portFileDirForSecThread_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString portRangeMin_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString portRangeMax_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString shmKeyForFCS_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString shmKeyForMCS_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString commandRegistry_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString integrationName_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString iid_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString securityContextName_ QOR_GUARDED_BY(mutex_);
  unsigned char ruvSecondary_ QOR_GUARDED_BY(mutex_) = 0;
  QorUnicodeString casTransient_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString passportUrl_ QOR_GUARDED_BY(mutex_);
  QorUnicodeString tenant_ QOR_GUARDED_BY(mutex_);
};
