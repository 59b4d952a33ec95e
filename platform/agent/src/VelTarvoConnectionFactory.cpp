// VelTarvoConnectionFactory: the counted process-wide instance and the kinds it makes.
#include "VelTarvoConnectionFactory.h"

#include <mutex>
#include <new>

#include "src/VelTarvoConnectionKinds.h"

namespace {
std::mutex gFactoryMutex;
VelTarvoConnectionFactory* gFactory = nullptr;  // guarded by gFactoryMutex
unsigned long gFactoryRefs = 0;                 // guarded by gFactoryMutex
}  // namespace

VelTarvoConnectionFactory* VelTarvoConnectionFactory::GetConnectionFactory() {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  if (gFactory == nullptr) {
    gFactory = new (std::nothrow) VelTarvoConnectionFactory();
    if (gFactory == nullptr) return nullptr;
  }
  ++gFactoryRefs;
  return gFactory;
}

void VelTarvoConnectionFactory::DeleteConnectionFactory() {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  if (gFactoryRefs == 0) return;
  if (--gFactoryRefs == 0) {
    delete gFactory;
    gFactory = nullptr;
  }
}

HRESULT VelTarvoConnectionFactory::CreateConnectionObject(const QorUnicodeString& kind,
                                                          VelITarvoConnection** connection) {
  if (connection == nullptr) return E_INVALIDARG;
  *connection = nullptr;
  if (kind.Compare("SOCKET") != QorUnicodeString::kIdentical) return E_INVALIDARG;
  *connection = VelTarvoNewSocketConnection();
  return *connection != nullptr ? S_OK : E_OUTOFMEMORY;
}
