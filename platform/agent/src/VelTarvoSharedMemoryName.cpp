// VelTarvoSharedMemory::PosixNameFor: the portable naming rule of shared-memory areas.
#include <string>

#include "VelTarvoSharedMemory.h"

std::string VelTarvoSharedMemory::PosixNameFor(const QorUnicodeString& key) {
  std::string name = "/";
  name += key.str();
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] == '\\' || name[i] == '/') name[i] = '_';
  }
  return name;
}
