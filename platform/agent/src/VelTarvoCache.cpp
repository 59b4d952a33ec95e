// The process-wide named cache of components. Portable code.
#include "VelTarvoCache.h"

#include <map>
#include <string>

#include "QorMutex.h"

namespace {

struct Cache {
  QorMutex mutex;
  std::map<std::string, QorIUnknown_var> entries QOR_GUARDED_BY(mutex);
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // never destroyed: entries may be read until the process ends
  return *cache;
}

}  // namespace

QorIUnknown_var VelTarvoCache::GetCache(const QorUnicodeString& name) {
  Cache& cache = TheCache();
  QorMutexLock lock(cache.mutex);
  auto it = cache.entries.find(name.str());
  return it == cache.entries.end() ? QorIUnknown_var() : it->second;
}

void VelTarvoCache::SetCache(const QorUnicodeString& name, QorIUnknown_var component) {
  if (name.IsEmpty()) return;
  Cache& cache = TheCache();
  QorIUnknown_var old;  // released after the lock: its destructor may use the cache
  QorMutexLock lock(cache.mutex);
  auto it = cache.entries.find(name.str());
  if (it != cache.entries.end()) {
    old = std::move(it->second);
    if (component) {
      it->second = std::move(component);
    } else {
      cache.entries.erase(it);
    }
  } else if (component) {
    cache.entries.emplace(name.str(), std::move(component));
  }
}

void VelTarvoCache::Clear() {
  Cache& cache = TheCache();
  std::map<std::string, QorIUnknown_var> old;
  QorMutexLock lock(cache.mutex);
  old.swap(cache.entries);
}
