// The client context component: plain values under the object's own mutex (each operation holds
// it for a copy or an assignment). Portable code.
#include "VelTarvoClientContextAdapter.h"

#include "VelTarvoAgentComponents.h"
#include "VelTarvoClientTrace.h"

// Registration runs its work once per process, so building further objects repeats nothing.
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
  return Read(&VelTarvoClientContextAdapter::portFileDir_);
}

HRESULT VelTarvoClientContextAdapter::SetPortFileDirPath(const QorUnicodeString& dir) {
  return Store(&VelTarvoClientContextAdapter::portFileDir_, dir);
}

HRESULT VelTarvoClientContextAdapter::SetPortFileDirPathForSecThread(const QorUnicodeString& dir) {
  return Store(&VelTarvoClientContextAdapter::portFileDirForSecThread_, dir);
}

HRESULT VelTarvoClientContextAdapter::UpdatePortFileDirPathForSecThread() {
  QorMutexLock lock(mutex_);
  portFileDir_ = portFileDirForSecThread_;
  return S_OK;
}

QorUnicodeString VelTarvoClientContextAdapter::GetPortRangeMin() {
  return Read(&VelTarvoClientContextAdapter::portRangeMin_);
}

QorUnicodeString VelTarvoClientContextAdapter::GetPortRangeMax() {
  return Read(&VelTarvoClientContextAdapter::portRangeMax_);
}

HRESULT VelTarvoClientContextAdapter::SetPortRange(const QorUnicodeString& min,
                                                   const QorUnicodeString& max) {
  QorMutexLock lock(mutex_);
  portRangeMin_ = min;
  portRangeMax_ = max;
  return S_OK;
}

HRESULT VelTarvoClientContextAdapter::SetShmKeyForFCS(const QorUnicodeString& key) {
  return Store(&VelTarvoClientContextAdapter::shmKeyForFCS_, key);
}

HRESULT VelTarvoClientContextAdapter::SetShmKeyForMCS(const QorUnicodeString& key) {
  return Store(&VelTarvoClientContextAdapter::shmKeyForMCS_, key);
}

QorUnicodeString VelTarvoClientContextAdapter::GetShmKeyForFCS() {
  return Read(&VelTarvoClientContextAdapter::shmKeyForFCS_);
}

QorUnicodeString VelTarvoClientContextAdapter::GetShmKeyForMCS() {
  return Read(&VelTarvoClientContextAdapter::shmKeyForMCS_);
}

QorUnicodeString VelTarvoClientContextAdapter::GetClientCmdRegistry() {
  return Read(&VelTarvoClientContextAdapter::commandRegistry_);
}

HRESULT VelTarvoClientContextAdapter::SetCommandRegistry(const QorUnicodeString& registry) {
  return Store(&VelTarvoClientContextAdapter::commandRegistry_, registry);
}

QorUnicodeString VelTarvoClientContextAdapter::GetIntegrationName() {
  return Read(&VelTarvoClientContextAdapter::integrationName_);
}

HRESULT VelTarvoClientContextAdapter::SetIntegrationName(const QorUnicodeString& name) {
  return Store(&VelTarvoClientContextAdapter::integrationName_, name);
}

QorUnicodeString VelTarvoClientContextAdapter::GetIID() {
  return Read(&VelTarvoClientContextAdapter::iid_);
}

HRESULT VelTarvoClientContextAdapter::SetIID(const QorUnicodeString& iid) {
  return Store(&VelTarvoClientContextAdapter::iid_, iid);
}

QorUnicodeString VelTarvoClientContextAdapter::GetSecurityContextName() {
  return Read(&VelTarvoClientContextAdapter::securityContextName_);
}

HRESULT VelTarvoClientContextAdapter::SetSecurityContextName(const QorUnicodeString& name) {
  return Store(&VelTarvoClientContextAdapter::securityContextName_, name);
}

unsigned char VelTarvoClientContextAdapter::IsRUVSecondaryMode() {
  return Read(&VelTarvoClientContextAdapter::ruvSecondary_);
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
