// The client context component: plain values under the object's own mutex (each operation holds
// it for a copy or an assignment). Portable code.
#include "VelTarvoClientContextAdapter.h"

#include "VelTarvoAgentComponents.h"
#include "VelTarvoClientTrace.h"

VelTarvoClientContextAdapter::VelTarvoClientContextAdapter()
    : QorIUnknown(), QorBaseUnknown(), VelITarvoClientContext() {
  VelTarvoRegisterAgentComponents();
}

VelTarvoClientContextAdapter::VelTarvoClientContextAdapter(
    const VelTarvoClientContextAdapter& other)
    : QorIUnknown(), QorBaseUnknown(), VelITarvoClientContext() {
  QorMutexLock lock(other.mutex_);
  portFileDir_ = other.portFileDir_;
  portFileDirForSecThread_ = other.portFileDirForSecThread_;
  portRangeMin_ = other.portRangeMin_;
  portRangeMax_ = other.portRangeMax_;
  shmKeyForFCS_ = other.shmKeyForFCS_;
  shmKeyForMCS_ = other.shmKeyForMCS_;
  commandRegistry_ = other.commandRegistry_;
  integrationName_ = other.integrationName_;
  iid_ = other.iid_;
  securityContextName_ = other.securityContextName_;
  ruvSecondary_ = other.ruvSecondary_;
  casTransient_ = other.casTransient_;
  passportUrl_ = other.passportUrl_;
  tenant_ = other.tenant_;
}

VelTarvoClientContextAdapter::~VelTarvoClientContextAdapter() = default;

HRESULT VelTarvoClientContextAdapter::QueryInterface(const QorIID& iid, void** out) {
  return QorQueryInterface<VelTarvoClientContextAdapter, VelITarvoClientContext>(this, iid, out);
}

QorUnicodeString VelTarvoClientContextAdapter::GetPortFileDirPath() {
  QorMutexLock lock(mutex_);
  return portFileDir_;
}

HRESULT VelTarvoClientContextAdapter::SetPortFileDirPath(const QorUnicodeString& dir) {
  QorMutexLock lock(mutex_);
  portFileDir_ = dir;
  return S_OK;
}

HRESULT VelTarvoClientContextAdapter::SetPortFileDirPathForSecThread(const QorUnicodeString& dir) {
  QorMutexLock lock(mutex_);
  portFileDirForSecThread_ = dir;
  return S_OK;
}

HRESULT VelTarvoClientContextAdapter::UpdatePortFileDirPathForSecThread() {
  QorMutexLock lock(mutex_);
  portFileDir_ = portFileDirForSecThread_;
  return S_OK;
}

QorUnicodeString VelTarvoClientContextAdapter::GetPortRangeMin() {
  QorMutexLock lock(mutex_);
  return portRangeMin_;
}

QorUnicodeString VelTarvoClientContextAdapter::GetPortRangeMax() {
  QorMutexLock lock(mutex_);
  return portRangeMax_;
}

HRESULT VelTarvoClientContextAdapter::SetPortRange(const QorUnicodeString& min,
                                                   const QorUnicodeString& max) {
  QorMutexLock lock(mutex_);
  portRangeMin_ = min;
  portRangeMax_ = max;
  return S_OK;
}

HRESULT VelTarvoClientContextAdapter::SetShmKeyForFCS(const QorUnicodeString& key) {
  QorMutexLock lock(mutex_);
  shmKeyForFCS_ = key;
  return S_OK;
}

HRESULT VelTarvoClientContextAdapter::SetShmKeyForMCS(const QorUnicodeString& key) {
  QorMutexLock lock(mutex_);
  shmKeyForMCS_ = key;
  return S_OK;
}

QorUnicodeString VelTarvoClientContextAdapter::GetShmKeyForFCS() {
  QorMutexLock lock(mutex_);
  return shmKeyForFCS_;
}

QorUnicodeString VelTarvoClientContextAdapter::GetShmKeyForMCS() {
  QorMutexLock lock(mutex_);
  return shmKeyForMCS_;
}

QorUnicodeString VelTarvoClientContextAdapter::GetClientCmdRegistry() {
  QorMutexLock lock(mutex_);
  return commandRegistry_;
}

HRESULT VelTarvoClientContextAdapter::SetCommandRegistry(const QorUnicodeString& registry) {
  QorMutexLock lock(mutex_);
  commandRegistry_ = registry;
  return S_OK;
}

QorUnicodeString VelTarvoClientContextAdapter::GetIntegrationName() {
  QorMutexLock lock(mutex_);
  return integrationName_;
}

HRESULT VelTarvoClientContextAdapter::SetIntegrationName(const QorUnicodeString& name) {
  QorMutexLock lock(mutex_);
  integrationName_ = name;
  return S_OK;
}

QorUnicodeString VelTarvoClientContextAdapter::GetIID() {
  QorMutexLock lock(mutex_);
  return iid_;
}

HRESULT VelTarvoClientContextAdapter::SetIID(const QorUnicodeString& iid) {
  QorMutexLock lock(mutex_);
  iid_ = iid;
  return S_OK;
}

QorUnicodeString VelTarvoClientContextAdapter::GetSecurityContextName() {
  QorMutexLock lock(mutex_);
  return securityContextName_;
}

HRESULT VelTarvoClientContextAdapter::SetSecurityContextName(const QorUnicodeString& name) {
  QorMutexLock lock(mutex_);
  securityContextName_ = name;
  return S_OK;
}

unsigned char VelTarvoClientContextAdapter::IsRUVSecondaryMode() {
  QorMutexLock lock(mutex_);
  return ruvSecondary_;
}

HRESULT VelTarvoClientContextAdapter::SetRUVSecondaryMode(unsigned char secondary) {
  QorMutexLock lock(mutex_);
  ruvSecondary_ = secondary ? 1 : 0;
  return S_OK;
}

HRESULT VelTarvoClientContextAdapter::SetRUVTransInfo(const QorUnicodeString& casTransient,
                                                      const QorUnicodeString& passportUrl,
                                                      const QorUnicodeString& tenant) {
  // Registered before it is stored, so that no trace line can show it in between.
  VelTarvoTraceRegisterSecret(casTransient.str());
  QorMutexLock lock(mutex_);
  casTransient_ = casTransient;
  passportUrl_ = passportUrl;
  tenant_ = tenant;
  return S_OK;
}

HRESULT VelTarvoClientContextAdapter::GetRUVTransInfo(QorUnicodeString& casTransient,
                                                      QorUnicodeString& passportUrl,
                                                      QorUnicodeString& tenant) {
  QorMutexLock lock(mutex_);
  casTransient = casTransient_;
  passportUrl = passportUrl_;
  tenant = tenant_;
  return S_OK;
}
