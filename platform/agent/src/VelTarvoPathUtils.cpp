// Directories for the listener and the request processor. Portable code; the file system is
// reached through VelTarvoFileSystem. DumpFile lives with the other dumps, in
// VelTarvoDumpUtils.cpp.
#include "VelTarvoPathUtils.h"

#include "VelTarvoFileSystem.h"

bool VelTarvoPathUtils::Exists(const VelTarvoPath& path) {
  return veltarvo_fs::Exists(path.GetPath().str());
}

HRESULT VelTarvoPathUtils::MakeDir(const VelTarvoPath& path) {
  return veltarvo_fs::MakeDirectory(path.GetPath().str());
}

HRESULT VelTarvoPathUtils::RemoveDir(const VelTarvoPath& path) {
  return veltarvo_fs::RemoveTree(path.GetPath().str());
}
