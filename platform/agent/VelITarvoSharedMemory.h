// Shared-memory areas that a listener makes and hands to command handlers.
// VelTarvoSharedMemory is constructed with a key and held as VelITarvoSharedMemory_var: POSIX
// shared memory named after the key ("\" becomes "_"), 64 KiB, mapped while the object lives and
// unlinked when the last holder in the process lets go of that key.
// Thread-safety: the object may be shared between threads; the bytes are the handlers' to guard.
#pragma once

#include <cstddef>

#include "QorBaseUnknown.h"
#include "QorUnicodeString.h"
#include "QorVar.h"

class VelITarvoSharedMemory : public virtual QorIUnknown {
 public:
  QOR_INTERFACE(VelITarvoSharedMemory)
  static constexpr std::size_t kSize = 64 * 1024;

  virtual QorUnicodeString GetKey() = 0;
  // The mapped bytes, or null when the area could not be made.
  virtual void* GetData() = 0;
  virtual std::size_t GetSize() = 0;
};
QOR_DECLARE_VAR(VelITarvoSharedMemory);

class VelTarvoSharedMemory;  // defined in VelTarvoSharedMemory.h
