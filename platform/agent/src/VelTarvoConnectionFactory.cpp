// VelTarvoConnectionFactory: the counted process-wide instance and the kinds it makes.
#include "VelTarvoConnectionFactory.h"

#include <new>
#include <utility>

#include "QorMutex.h"
#include "src/VelTarvoConnectionKinds.h"

namespace {
QorMutex gFactoryMutex;
VelTarvoConnectionFactory* gFactory QOR_GUARDED_BY(gFactoryMutex) = nullptr;
unsigned long gFactoryRefs QOR_GUARDED_BY(gFactoryMutex) = 0;

QorMutex gMakerMutex;
VelTarvoConnectionFactory::ConnectionMaker gMaker QOR_GUARDED_BY(gMakerMutex);  // empty: sockets

VelTarvoConnectionFactory::ConnectionMaker InstalledMaker() {
  QorMutexLock lock(gMakerMutex);
  return gMaker;
}
}  // namespace

VelTarvoConnectionFactory* VelTarvoConnectionFactory::GetConnectionFactory() {
  QorMutexLock lock(gFactoryMutex);
  if (gFactory == nullptr) {
    gFactory = new (std::nothrow) VelTarvoConnectionFactory();
    if (gFactory == nullptr) return nullptr;
  }
  ++gFactoryRefs;
  return gFactory;
}

void VelTarvoConnectionFactory::DeleteConnectionFactory() {
  QorMutexLock lock(gFactoryMutex);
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
  QorMutexLock lock(gMakerMutex);
  gMaker = std::move(maker);
}
