// VelTarvoSharedMemory: POSIX shared memory, one mapping per key in the process, kept in a table
// under a lock and unlinked when its last holder lets go.
#include "VelTarvoSharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "QorCheck.h"
#include "QorMutex.h"
#include "VelTarvoResourceRecord.h"
#include "posix/VelTarvoSysCalls.h"

struct VelTarvoSharedMemory::Mapping {
  Mapping(std::string posixName, void* address) : name(std::move(posixName)), data(address) {
    VelTarvoResourceRecordAddArea(name);
  }
  ~Mapping() {
    const QorSysCalls& sys = QorSys();
    sys.MUnmap(data, VelITarvoSharedMemory::kSize);
    sys.ShmUnlink(name.c_str());
    VelTarvoResourceRecordRemoveArea(name);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const std::string name;
  void* const data;
};

namespace {

// Every mapping of the process by POSIX name. A holder takes and drops its share under the lock,
// so a mapping is unlinked before anyone can open the same name afresh.
struct MappingTable {
  QorMutex mutex;
  std::map<std::string, std::weak_ptr<VelTarvoSharedMemory::Mapping>> byName QOR_GUARDED_BY(mutex);
};

MappingTable& Table() {
  static MappingTable* table = new MappingTable();  // never destroyed: holders may outlive main
  return *table;
}

void ReportFailure(const std::string& what, const std::string& name, int error) {
  std::string text = what + " " + name + ": " + std::strerror(error);
  QorSetLastError(E_FAIL, text.c_str());
}

// Opens (or creates, 0600) and maps the area; null when that cannot be done or the area belongs
// to another user.
void* MapArea(const std::string& name) {
  const QorSysCalls& sys = QorSys();
  QorFd fd(sys.ShmOpen(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.IsValid()) {
    ReportFailure("cannot open shared memory", name, errno);
    return nullptr;
  }
  struct stat info;
  if (sys.FStat(fd.Get(), &info) != 0) {
    ReportFailure("cannot inspect shared memory", name, errno);
    return nullptr;
  }
  if (info.st_uid != sys.GetEUid()) {
    ReportFailure("shared memory belongs to another user:", name, EPERM);
    return nullptr;
  }
  if (info.st_size < static_cast<off_t>(VelITarvoSharedMemory::kSize) &&
      sys.FTruncate(fd.Get(), static_cast<off_t>(VelITarvoSharedMemory::kSize)) != 0) {
    ReportFailure("cannot size shared memory", name, errno);
    return nullptr;
  }
  void* data = sys.MMap(nullptr, VelITarvoSharedMemory::kSize, PROT_READ | PROT_WRITE, MAP_SHARED,
                        fd.Get(), 0);
  if (data == MAP_FAILED) {
    ReportFailure("cannot map shared memory", name, errno);
    return nullptr;
  }
  return data;
}

}  // namespace

VelTarvoSharedMemory::VelTarvoSharedMemory(const QorUnicodeString& key) : key_(key) {
  std::string name = PosixNameFor(key);
  MappingTable& table = Table();
  QorMutexLock lock(table.mutex);
  auto found = table.byName.find(name);
  if (found != table.byName.end()) {
    mapping_ = found->second.lock();
    if (mapping_) return;
  }
  void* data = MapArea(name);
  if (data == nullptr) return;
  mapping_ = std::make_shared<Mapping>(name, data);
  table.byName[name] = mapping_;
}

VelTarvoSharedMemory::~VelTarvoSharedMemory() {
  if (!mapping_) return;
  MappingTable& table = Table();
  QorMutexLock lock(table.mutex);
  std::string name = mapping_->name;
  mapping_.reset();  // the last holder unmaps and unlinks here, under the lock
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

bool VelTarvoSharedMemory::RemoveLeftover(const std::string& posixName,
                                          const std::vector<std::string>& mappedNow) {
  // A name as this class makes them: one component after the leading "/".
  if (posixName.size() < 2 || posixName[0] != '/' || posixName.find('/', 1) != std::string::npos ||
      posixName == "/." || posixName == "/..") {
    return false;
  }
  if (std::find(mappedNow.begin(), mappedNow.end(), posixName) != mappedNow.end()) return false;
  const QorSysCalls& sys = QorSys();
  {
    QorFd fd(sys.ShmOpen(posixName.c_str(), O_RDONLY | O_CLOEXEC, 0));
    struct stat info;
    if (!fd.IsValid() || sys.FStat(fd.Get(), &info) != 0 || info.st_uid != sys.GetEUid()) {
      return false;
    }
  }
  return sys.ShmUnlink(posixName.c_str()) == 0;
}

void VelTarvoSharedMemory::RemoveOwnName(const std::string& posixName) {
  QorSys().ShmUnlink(posixName.c_str());
}
