// Component classes by name: a list under a lock; registering a name again replaces its creator.
// Portable code.
#include "QorComponentRegistry.h"

#include <string>
#include <unordered_map>

#include "QorMutex.h"

namespace {

struct Registry {
  QorMutex mutex;
  std::unordered_map<std::string, QorComponentCreator> creators QOR_GUARDED_BY(mutex);
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: usable until the process ends
  return *registry;
}

QorComponentCreator FindCreator(const char* className) {
  Registry& registry = TheRegistry();
  QorMutexLock lock(registry.mutex);
  auto it = registry.creators.find(className);
  return it == registry.creators.end() ? nullptr : it->second;
}

}  // namespace

void QorRegisterComponentClass(const char* className, QorComponentCreator creator) {
  if (className == nullptr) return;
  if (creator == nullptr) {
    QorUnregisterComponentClass(className);
    return;
  }
  Registry& registry = TheRegistry();
  QorMutexLock lock(registry.mutex);
  registry.creators[className] = creator;
}

void QorUnregisterComponentClass(const char* className) {
  if (className == nullptr) return;
  Registry& registry = TheRegistry();
  QorMutexLock lock(registry.mutex);
  registry.creators.erase(className);
}

HRESULT QorInstantiateComponent(const char* className, const QorIID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (className == nullptr || iid.name == nullptr) return E_INVALIDARG;
  // The creator runs outside the lock: it may itself instantiate components.
  QorComponentCreator creator = FindCreator(className);
  if (creator == nullptr) return E_FAIL;
  QorIUnknown* object = creator();
  if (object == nullptr) return E_FAIL;
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();  // the creation reference; *out holds its own on success
  if (FAILED(hr)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}
