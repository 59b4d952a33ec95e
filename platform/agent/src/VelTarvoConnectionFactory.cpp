// VelTarvoConnectionFactory: the counted process-wide instance and the kinds it makes.
#include "VelTarvoConnectionFactory.h"

#include <mutex>
#include <new>
#include <utility>

#include "src/VelTarvoConnectionKinds.h"

namespace {
std::mutex gFactoryMutex;
VelTarvoConnectionFactory* gFactory = nullptr;  // guarded by gFactoryMutex
unsigned long gFactoryRefs = 0;                 // guarded by gFactoryMutex

std::mutex gMakerMutex;
VelTarvoConnectionFactory::ConnectionMaker gMaker;  // guarded by gMakerMutex; empty: sockets

VelTarvoConnectionFactory::ConnectionMaker InstalledMaker() {
  std::lock_guard<std::mutex> lock(gMakerMutex);
  return gMaker;
}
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
  // Called outside the lock: a maker may take its time, or ask for a connection itself.
  const ConnectionMaker maker = InstalledMaker();
  *connection = maker ? maker() : VelTarvoNewSocketConnection();
  return *connection != nullptr ? S_OK : E_OUTOFMEMORY;
}

void VelTarvoConnectionFactory::InstallConnectionMaker(ConnectionMaker maker) {
  std::lock_guard<std::mutex> lock(gMakerMutex);
  gMaker = std::move(maker);
}
