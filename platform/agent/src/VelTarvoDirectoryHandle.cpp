// VelTarvoDirectoryHandle: the portable part, the process's table of its own open directories by
// path and the opening rules around it. The open directory itself is the platform leaf's.
#include "VelTarvoDirectoryHandle.h"

#include <map>
#include <utility>

#include "QorCheck.h"
#include "QorFiles.h"
#include "QorMutex.h"

namespace {

// The agent's own directories that some holder keeps open, by the path they were opened by.
// Entries do not keep a directory open; one whose holders have all let go is dropped when met,
// and the whole table is swept whenever it has doubled since the last sweep, so it stays as
// large as what is open.
template <class Opened>
struct OwnDirectories {
  QorMutex mutex;
  std::map<std::string, std::weak_ptr<const Opened>> byPath QOR_GUARDED_BY(mutex);
  std::size_t sweptAt QOR_GUARDED_BY(mutex) = 16;
};

template <class Opened>
OwnDirectories<Opened>& TheOwnDirectories() {
  static auto* table = new OwnDirectories<Opened>;  // never destroyed: holders may outlive main
  return *table;
}

}  // namespace

VelTarvoDirectoryHandle::VelTarvoDirectoryHandle() = default;
VelTarvoDirectoryHandle::~VelTarvoDirectoryHandle() = default;
VelTarvoDirectoryHandle::VelTarvoDirectoryHandle(const VelTarvoDirectoryHandle&) = default;
VelTarvoDirectoryHandle& VelTarvoDirectoryHandle::operator=(const VelTarvoDirectoryHandle&) =
    default;
VelTarvoDirectoryHandle::VelTarvoDirectoryHandle(VelTarvoDirectoryHandle&&) noexcept = default;
VelTarvoDirectoryHandle& VelTarvoDirectoryHandle::operator=(VelTarvoDirectoryHandle&&) noexcept =
    default;

VelTarvoDirectoryHandle::VelTarvoDirectoryHandle(std::shared_ptr<const Opened> opened,
                                                 QorUnicodeString path, Kind kind)
    : opened_(std::move(opened)), path_(std::move(path)), kind_(kind) {}

QorUnicodeString VelTarvoDirectoryHandle::PathOf(const QorUnicodeString& name) const {
  return QorJoinPath(path_, name);
}

HRESULT VelTarvoDirectoryHandle::Open(const QorUnicodeString& path, Kind kind,
                                      VelTarvoDirectoryHandle& out) {
  return OpenFrom(nullptr, path, path, kind, false, out);
}

HRESULT VelTarvoDirectoryHandle::Make(const QorUnicodeString& path, Kind kind,
                                      VelTarvoDirectoryHandle& out) {
  return OpenFrom(nullptr, path, path, kind, true, out);
}

HRESULT VelTarvoDirectoryHandle::OpenSubdirectory(const QorUnicodeString& name, bool make,
                                                  VelTarvoDirectoryHandle& out) const {
  const std::string& text = name.str();
  if (!IsOpen() || text.empty() || text == "." || text == ".." ||
      text.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    out = VelTarvoDirectoryHandle();
    return QorFail(E_INVALIDARG, "not a single directory name: " + text);
  }
  return OpenFrom(opened_.get(), name, PathOf(name), kind_, make, out);
}

HRESULT VelTarvoDirectoryHandle::OpenFrom(const Opened* parent, const QorUnicodeString& name,
                                          const QorUnicodeString& path, Kind kind, bool make,
                                          VelTarvoDirectoryHandle& out) {
  out = VelTarvoDirectoryHandle();
  auto& own = TheOwnDirectories<Opened>();
  {
    // An own directory open at that path is the one to use, whoever asks, as long as it has not
    // been removed meanwhile (then the path is opened and checked afresh).
    QorMutexLock lock(own.mutex);
    auto found = own.byPath.find(path.str());
    if (found != own.byPath.end()) {
      std::shared_ptr<const Opened> held = found->second.lock();
      if (held && StillLinked(*held)) {
        out = VelTarvoDirectoryHandle(std::move(held), path, Kind::kOwn);
        return S_OK;
      }
      own.byPath.erase(found);
    }
  }
  std::shared_ptr<const Opened> opened;
  const HRESULT hr = OpenChecked(parent, parent != nullptr ? name : path, kind, make, opened);
  if (FAILED(hr)) return hr;
  if (kind == Kind::kOwn) {
    QorMutexLock lock(own.mutex);
    own.byPath[path.str()] = opened;
    if (own.byPath.size() >= 2 * own.sweptAt) {
      for (auto it = own.byPath.begin(); it != own.byPath.end();) {
        it = it->second.expired() ? own.byPath.erase(it) : std::next(it);
      }
      own.sweptAt = std::max<std::size_t>(16, own.byPath.size());
    }
  }
  out = VelTarvoDirectoryHandle(std::move(opened), path, kind);
  return S_OK;
}
