// VelTarvoSharedMemory: the POSIX shared-memory component behind VelITarvoSharedMemory. Created
// with new (one reference, the creator's); see VelITarvoSharedMemory.h for naming and lifetime.
// Thread-safety: as VelITarvoSharedMemory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QorBaseUnknown.h"
#include "VelITarvoSharedMemory.h"

// The fixed keys of the agent's unit-test harness, used by every controller of a harness-mode
// process in place of its own two.
inline constexpr char kVelTarvoHarnessKeyForFCS[] = "Global\\FCS0987_SharedMemoryKey";
inline constexpr char kVelTarvoHarnessKeyForMCS[] = "Global\\MCS0123_SharedMemoryKey";

class VelTarvoSharedMemory : public QorBaseUnknown, public VelITarvoSharedMemory {
 public:
  explicit VelTarvoSharedMemory(const QorUnicodeString& key);

  // QorIUnknown
  HRESULT QueryInterface(const QorIID& iid, void** out) override;

  // VelITarvoSharedMemory
  QorUnicodeString GetKey() override;
  void* GetData() override;
  std::size_t GetSize() override;

  // The POSIX name made from a key: "/" + key with "\" and "/" replaced by "_".
  static std::string PosixNameFor(const QorUnicodeString& key);
  // Whether posixName has a form the agent gives its areas: "/<uuid>_FCS" or "/<uuid>_MCS" with
  // a version-4 uuid in lowercase (a controller's own pair), or the POSIX name of one of the two
  // harness keys. Nothing else is ever the agent's, whatever a record says.
  static bool IsAgentAreaName(const std::string& posixName);
  // Removes the area of a process that has ended, by its POSIX name: only an area of this user
  // that no process maps now (mappedNow: every name mapped, see VelTarvoResourceRecord). False,
  // and nothing removed, otherwise.
  static bool RemoveLeftover(const std::string& posixName,
                             const std::vector<std::string>& mappedNow);
  // Removes the name of an area of this process that ends without its holders letting go.
  static void RemoveOwnName(const std::string& posixName);

  struct Mapping;  // one per key in the process, shared by every holder

 protected:
  ~VelTarvoSharedMemory() override;

 private:
  QorUnicodeString key_;
  std::shared_ptr<Mapping> mapping_;
};
