// VelTarvoSharedMemory on Windows: a named file mapping backed by the paging file
// (CreateFileMappingW, MapViewOfFile), named by the key as it is given ("Global\..." included),
// one view per key in the process, kept in a table under a lock. The system removes a mapping
// with its last handle, however the process ends, so nothing is entered in the resource record
// and nothing is left to clear after a process that died.
#include "VelTarvoSharedMemory.h"

#include <map>
#include <string>

#include "QorCheck.h"
#include "QorMutex.h"
#include "win32/VelTarvoWin32Calls.h"

struct VelTarvoSharedMemory::Mapping {
  Mapping(std::string key, QorHandle mapped, void* address)
      : name(std::move(key)), handle(std::move(mapped)), data(address) {}
  ~Mapping() { QorWin32().UnmapViewOfFile(data); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const std::string name;
  QorHandle handle;
  void* const data;
};

namespace {

struct MappingTable {
  QorMutex mutex;
  std::map<std::string, std::weak_ptr<VelTarvoSharedMemory::Mapping>> byName QOR_GUARDED_BY(mutex);
};

MappingTable& Table() {
  static MappingTable* table = new MappingTable();  // never destroyed: holders may outlive main
  return *table;
}

void ReportFailure(const std::string& what, const std::string& name, DWORD error) {
  QorSetLastError(E_FAIL, (what + " " + name + ": " + qor_win32::ErrorText(error)).c_str());
}

// Opens (or creates, for this user alone) the mapping and maps a view of it; null when that
// cannot be done or the mapping belongs to another user. A "Global\" name needs the privilege to
// create global objects when nobody has made it yet: without it the system refuses
// (ERROR_ACCESS_DENIED), and so does this.
void* MapArea(const std::string& name, QorHandle& handle) {
  const QorWin32Calls& w = QorWin32();
  std::wstring wide;
  if (name.empty() || !qor_win32::ToUtf16(name, wide)) {
    ReportFailure("cannot name shared memory", name, ERROR_INVALID_NAME);
    return nullptr;
  }
  DWORD error = 0;
  const qor_win32::OwnSids* own = qor_win32::OwnSids::Get(error);
  qor_win32::OwnerOnlySecurity security;
  if (own == nullptr || !security.Make(own->User(), false, error)) {
    ReportFailure("cannot describe shared memory", name, error);
    return nullptr;
  }
  handle.Reset(w.CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                    static_cast<DWORD>(VelITarvoSharedMemory::kSize),
                                    wide.c_str()));
  if (!handle.IsValid()) {
    ReportFailure("cannot open shared memory", name, GetLastError());
    return nullptr;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS &&
      !qor_win32::IsOwnedByUs(handle.Get(), SE_KERNEL_OBJECT)) {
    handle.Reset();
    ReportFailure("shared memory belongs to another user:", name, ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* data = w.MapViewOfFile(handle.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                               VelITarvoSharedMemory::kSize);
  if (data == nullptr) {
    ReportFailure("cannot map shared memory", name, GetLastError());
    handle.Reset();
    return nullptr;
  }
  // A mapping made by someone else may be smaller than ours: refuse what cannot hold an area.
  MEMORY_BASIC_INFORMATION region{};
  if (w.VirtualQuery(data, &region, sizeof region) == 0 ||
      region.RegionSize < VelITarvoSharedMemory::kSize) {
    w.UnmapViewOfFile(data);
    handle.Reset();
    ReportFailure("shared memory is too small:", name, ERROR_INVALID_DATA);
    return nullptr;
  }
  return data;
}

}  // namespace

VelTarvoSharedMemory::VelTarvoSharedMemory(const QorUnicodeString& key) : key_(key) {
  const std::string name = key.str();
  MappingTable& table = Table();
  QorMutexLock lock(table.mutex);
  auto found = table.byName.find(name);
  if (found != table.byName.end()) {
    mapping_ = found->second.lock();
    if (mapping_) return;
  }
  QorHandle handle;
  void* data = MapArea(name, handle);
  if (data == nullptr) return;
  mapping_ = std::make_shared<Mapping>(name, std::move(handle), data);
  table.byName[name] = mapping_;
}

VelTarvoSharedMemory::~VelTarvoSharedMemory() {
  if (!mapping_) return;
  MappingTable& table = Table();
  QorMutexLock lock(table.mutex);
  std::string name = mapping_->name;
  mapping_.reset();  // the last holder unmaps and closes here, under the lock
  auto found = table.byName.find(name);
  if (found != table.byName.end() && found->second.expired()) table.byName.erase(found);
}

HRESULT VelTarvoSharedMemory::QueryInterface(const QorIID& iid, void** out) {
  return QorQueryInterface<VelTarvoSharedMemory, VelITarvoSharedMemory>(this, iid, out);
}

QorUnicodeString VelTarvoSharedMemory::GetKey() {
  return key_;
}

void* VelTarvoSharedMemory::GetData() {
  return mapping_ ? mapping_->data : nullptr;
}

std::size_t VelTarvoSharedMemory::GetSize() {
  return mapping_ ? kSize : 0;
}

bool VelTarvoSharedMemory::RemoveLeftover(const std::string&, const std::vector<std::string>&) {
  // A mapping has gone with the last process that held it: nothing is ever left.
  return false;
}

void VelTarvoSharedMemory::RemoveOwnName(const std::string&) {
  // The name goes with the process's handles, when the process ends.
}
