// The client context component: plain values under the object's own mutex. Portable code.
#include "VelTarvoClientContextAdapter.h"

#include "VelTarvoAgentComponents.h"
#include "VelTarvoClientTrace.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// One value read or replaced under the object's mutex.
template <class T>
T Read(std::mutex& mutex, const T& member) {
  // The return value is copied before the lock is released, because locals are destroyed only
  // after it has been built.
  Lock lock(mutex);
  return member;
}

// Both arguments must have the same type T. The value comes by reference and is read only under
// the lock, which lets a caller pass another member guarded by the same mutex.
template <class T>
HRESULT Store(std::mutex& mutex, T& member, const T& value) {
  // std::mutex is not recursive: a method that already holds mutex_ must assign directly instead
  // of calling this.
  Lock lock(mutex);
  member = value;
  return S_OK;
}

}  // namespace

// Registration runs its work once per process, so building further objects repeats nothing.
VelTarvoClientContextAdapter::VelTarvoClientContextAdapter()
    : QorIUnknown(), QorBaseUnknown(), VelITarvoClientContext() {
  VelTarvoRegisterAgentComponents();
}

// Written by hand because a mutex cannot be copied: the new object gets its own, and the bases
// start fresh. A member added to the class must be added here too, or copies silently lose it.
VelTarvoClientContextAdapter::VelTarvoClientContextAdapter(
    const VelTarvoClientContextAdapter& other)
    : QorIUnknown(), QorBaseUnknown(), VelITarvoClientContext() {
  // The members are assigned in the body, not in the initializer list, because that list would
  // read other before this lock is held. The new object needs no lock, as no other thread can know
  // it yet.
  Lock lock(other.mutex_);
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
  return Read(mutex_, portFileDir_);
}

HRESULT VelTarvoClientContextAdapter::SetPortFileDirPath(const QorUnicodeString& dir) {
  return Store(mutex_, portFileDir_, dir);
}

// Only sets the value aside: GetPortFileDirPath keeps returning the old directory until
// UpdatePortFileDirPathForSecThread is called.
HRESULT VelTarvoClientContextAdapter::SetPortFileDirPathForSecThread(const QorUnicodeString& dir) {
  return Store(mutex_, portFileDirForSecThread_, dir);
}

// Both members are touched inside the one lock in Store. The directory set aside stays in place,
// so a second call gives the same result.
HRESULT VelTarvoClientContextAdapter::UpdatePortFileDirPathForSecThread() {
  return Store(mutex_, portFileDir_, portFileDirForSecThread_);
}

QorUnicodeString VelTarvoClientContextAdapter::GetPortRangeMin() {
  return Read(mutex_, portRangeMin_);
}

QorUnicodeString VelTarvoClientContextAdapter::GetPortRangeMax() {
  return Read(mutex_, portRangeMax_);
}

HRESULT VelTarvoClientContextAdapter::SetPortRange(const QorUnicodeString& min,
                                                   const QorUnicodeString& max) {
  // One lock spans both assignments, so a copy constructed meanwhile takes both old bounds or both
  // new ones. The bounds are stored as the text given.
  Lock lock(mutex_);
  portRangeMin_ = min;
  portRangeMax_ = max;
  return S_OK;
}

HRESULT VelTarvoClientContextAdapter::SetShmKeyForFCS(const QorUnicodeString& key) {
  return Store(mutex_, shmKeyForFCS_, key);
}

HRESULT VelTarvoClientContextAdapter::SetShmKeyForMCS(const QorUnicodeString& key) {
  return Store(mutex_, shmKeyForMCS_, key);
}

QorUnicodeString VelTarvoClientContextAdapter::GetShmKeyForFCS() {
  return Read(mutex_, shmKeyForFCS_);
}

QorUnicodeString VelTarvoClientContextAdapter::GetShmKeyForMCS() {
  return Read(mutex_, shmKeyForMCS_);
}

// Returns what SetCommandRegistry stored, despite the different name.
QorUnicodeString VelTarvoClientContextAdapter::GetClientCmdRegistry() {
  return Read(mutex_, commandRegistry_);
}

HRESULT VelTarvoClientContextAdapter::SetCommandRegistry(const QorUnicodeString& registry) {
  return Store(mutex_, commandRegistry_, registry);
}

QorUnicodeString VelTarvoClientContextAdapter::GetIntegrationName() {
  return Read(mutex_, integrationName_);
}

HRESULT VelTarvoClientContextAdapter::SetIntegrationName(const QorUnicodeString& name) {
  return Store(mutex_, integrationName_, name);
}

QorUnicodeString VelTarvoClientContextAdapter::GetIID() {
  return Read(mutex_, iid_);
}

// Stored text only; QueryInterface answers from the iid passed to it and does not use this one.
HRESULT VelTarvoClientContextAdapter::SetIID(const QorUnicodeString& iid) {
  return Store(mutex_, iid_, iid);
}

QorUnicodeString VelTarvoClientContextAdapter::GetSecurityContextName() {
  return Read(mutex_, securityContextName_);
}

HRESULT VelTarvoClientContextAdapter::SetSecurityContextName(const QorUnicodeString& name) {
  return Store(mutex_, securityContextName_, name);
}

unsigned char VelTarvoClientContextAdapter::IsRUVSecondaryMode() {
  return Read(mutex_, ruvSecondary_);
}

HRESULT VelTarvoClientContextAdapter::SetRUVSecondaryMode(unsigned char secondary) {
  Lock lock(mutex_);
  // Any nonzero value is stored as 1, so setting 2 reads back as 1.
  ruvSecondary_ = secondary ? 1 : 0;
  return S_OK;
}

HRESULT VelTarvoClientContextAdapter::SetRUVTransInfo(const QorUnicodeString& casTransient,
                                                      const QorUnicodeString& passportUrl,
                                                      const QorUnicodeString& tenant) {
  // Registered before it is stored, so that no trace line can show it in between.
  VelTarvoTraceRegisterSecret(casTransient.str());
  // Taken only after the trace call has returned, so mutex_ is not held while that code runs. The
  // three values are then replaced as one set.
  Lock lock(mutex_);
  casTransient_ = casTransient;
  passportUrl_ = passportUrl;
  tenant_ = tenant;
  return S_OK;
}

// Copies all three under one lock, so they come from the same SetRUVTransInfo call and never mix
// an old tenant with a new passportUrl. The result is S_OK even when nothing has been set, so it
// does not tell whether values are present.
HRESULT VelTarvoClientContextAdapter::GetRUVTransInfo(QorUnicodeString& casTransient,
                                                      QorUnicodeString& passportUrl,
                                                      QorUnicodeString& tenant) {
  Lock lock(mutex_);
  casTransient = casTransient_;
  passportUrl = passportUrl_;
  tenant = tenant_;
  return S_OK;
}
