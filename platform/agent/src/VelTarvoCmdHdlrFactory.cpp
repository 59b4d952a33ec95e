// The command-handler factory: named registries of handler creators under one lock, and the
// registry that each thread has chosen. The instance holds no state of its own and is never freed,
// so a pointer handed out stays usable even after an unbalanced DeleteCmdHdlrFactory.
// Portable code.
#include "VelTarvoCmdHdlrFactory.h"

#include <atomic>
#include <map>
#include <string>

#include "QorMutex.h"
#include "QorThreads.h"
#include "VelTarvoAgentComponents.h"
#include "VelTarvoAgentTrace.h"

namespace {

const char* const kStandardRegistries[] = {VelTarvoCmdHdlrFactory::kDefaultRegistry,
                                           VelTarvoCmdHdlrFactory::kWLNRegistry,
                                           VelTarvoCmdHdlrFactory::kMorvRegistry};

using Registry = std::map<std::string, VelTarvoCmdHdlrFactory::Creator>;

struct Registries {
  QorMutex mutex;
  std::map<std::string, Registry> byName QOR_GUARDED_BY(mutex);
  Registries() {
    QorMutexLock lock(mutex);
    Reset();
  }
  void Reset() QOR_REQUIRES(mutex) {
    byName.clear();
    for (const char* name : kStandardRegistries) byName[name];
  }
};

Registries& TheRegistries() {
  static Registries* registries = new Registries;  // never destroyed
  return *registries;
}

// The calling thread's choice; empty until InitializeCommandRegistry succeeds on this thread. A
// worker thread runs one body after another: a choice made in an earlier body is not this one's.
std::string& ThreadRegistry() {
  thread_local std::string name;
  thread_local unsigned long long body = 0;
  const unsigned long long current = QorThreads::GetCurrentBodyNumber();
  if (body != current) {
    body = current;
    name.clear();
  }
  return name;
}

std::string ChosenRegistry() {
  const std::string& chosen = ThreadRegistry();
  return chosen.empty() ? std::string(VelTarvoCmdHdlrFactory::kDefaultRegistry) : chosen;
}

// The creator for command in the thread's registry, or an empty function.
VelTarvoCmdHdlrFactory::Creator FindCreator(const std::string& registryName,
                                            const std::string& command) {
  Registries& registries = TheRegistries();
  QorMutexLock lock(registries.mutex);
  auto registry = registries.byName.find(registryName);
  if (registry == registries.byName.end()) return {};
  auto handler = registry->second.find(command);
  return handler == registry->second.end() ? VelTarvoCmdHdlrFactory::Creator{} : handler->second;
}

std::atomic<long> gReferences{0};

}  // namespace

VelTarvoCmdHdlrFactory* VelTarvoCmdHdlrFactory::GetCmdHdlrFactory() {
  VelTarvoRegisterAgentComponents();
  static VelTarvoCmdHdlrFactory* instance = new VelTarvoCmdHdlrFactory;
  gReferences.fetch_add(1);
  return instance;
}

void VelTarvoCmdHdlrFactory::DeleteCmdHdlrFactory() {
  long references = gReferences.load();
  while (references > 0 && !gReferences.compare_exchange_weak(references, references - 1)) {
  }
}

HRESULT VelTarvoCmdHdlrFactory::InitializeCommandRegistry(const QorUnicodeString& registryName) {
  VelTarvoClientTraceStep step(gAgentTrace, "VelTarvoCmdHdlrFactory::InitializeCommandRegistry");
  if (registryName.IsEmpty()) {
    step << " Invalid Arguments!!";
    return E_INVALIDARG;
  }
  {
    Registries& registries = TheRegistries();
    QorMutexLock lock(registries.mutex);
    if (registries.byName.count(registryName.str()) == 0) {
      step << " Unknown command registry : " << registryName;
      return E_FAIL;
    }
  }
  ThreadRegistry() = registryName.str();
  return S_OK;
}

HRESULT VelTarvoCmdHdlrFactory::LookupCommandName(const QorUnicodeString& command,
                                                  QorUnicodeString& handlerName, unsigned char) {
  handlerName = QorUnicodeString();
  if (command.IsEmpty()) return E_INVALIDARG;
  const std::string registry = ChosenRegistry();
  if (!FindCreator(registry, command.str())) return S_FALSE;
  handlerName = QorUnicodeString(registry + "::" + command.str());
  return S_OK;
}

HRESULT VelTarvoCmdHdlrFactory::CreateCmdHdlrObject(const QorUnicodeString& command,
                                                    VelITarvoCmdHdlr** handler) {
  VelTarvoClientTraceStep step(gAgentTrace, "VelTarvoCmdHdlrFactory::CreateCmdHdlrObject");
  if (handler == nullptr) return E_INVALIDARG;
  *handler = nullptr;
  if (command.IsEmpty()) return E_INVALIDARG;
  const std::string registry = ChosenRegistry();
  // Called outside the lock: a creator may itself use the factory or other components.
  Creator creator = FindCreator(registry, command.str());
  if (!creator) {
    step << " No handler for command " << command << " in registry " << registry.c_str();
    return E_FAIL;
  }
  VelITarvoCmdHdlr* created = nullptr;
  try {
    created = creator();
  } catch (const std::exception& error) {
    step << " Handler creator for " << command << " failed: " << error.what();
    return E_FAIL;
  } catch (...) {
    step << " Handler creator for " << command << " failed";
    return E_FAIL;
  }
  if (created == nullptr) return E_FAIL;
  *handler = created;
  return S_OK;
}

void VelTarvoCmdHdlrFactory::RegisterCommandHandler(const QorUnicodeString& registry,
                                                    const QorUnicodeString& command,
                                                    Creator creator) {
  if (registry.IsEmpty() || command.IsEmpty()) return;
  Registries& registries = TheRegistries();
  Creator old;
  {
    QorMutexLock lock(registries.mutex);
    Creator& slot = registries.byName[registry.str()][command.str()];
    old = std::move(slot);
    slot = std::move(creator);
    if (!slot) registries.byName[registry.str()].erase(command.str());
  }
  // old is destroyed here, outside the lock: what it captured may take locks of its own.
}

void VelTarvoCmdHdlrFactory::RegisterRegistry(const QorUnicodeString& registry) {
  if (registry.IsEmpty()) return;
  Registries& registries = TheRegistries();
  QorMutexLock lock(registries.mutex);
  registries.byName[registry.str()];
}

void VelTarvoCmdHdlrFactory::ResetRegistries() {
  Registries& registries = TheRegistries();
  std::map<std::string, Registry> old;
  {
    QorMutexLock lock(registries.mutex);
    old.swap(registries.byName);
    registries.Reset();
  }
}

QorUnicodeString VelTarvoCmdHdlrFactory::GetThreadRegistry() {
  return QorUnicodeString(ChosenRegistry());
}
