// VelTarvoController: the keys and objects of the controller's two shared-memory areas (FCS and
// MCS), or the fixed names that the agent's unit-test harness expects.
#include "QorEnvironment.h"
#include "QorUuid.h"
#include "VelTarvoControllerImpl.h"
#include "VelTarvoSharedMemory.h"
#include "VelTarvoTraceChannels.h"

namespace {

// Whether the unit-test harness was on when the library was loaded; read once, on purpose.
const bool kUnitTestHarness = QorGetEnv("BRM_ZQT_OUT") != nullptr;

// Attaches a new area for key to memory; the handle is its only owner.
void MakeSharedMemory(VelTarvoClientTraceStep& step, const QorUnicodeString& key,
                      VelITarvoSharedMemory_var& memory) {
  if (key.IsEmpty()) return;
  auto* created = new VelTarvoSharedMemory(key);
  memory = created;
  step << " Created shared memory with key : " << key;
  created->Release();
}

}  // namespace

void VelTarvoController::Impl::InitializeSharedMemory() {
  VelTarvoClientTraceStep step(gTraceDetails, "VelTarvoController::InitializeSharedMemory");
  char uuidText[QorUuid::kTextSize] = {};
  QorUuid().UUID_to_chaine(uuidText, 0);
  const QorUnicodeString uuid(uuidText);

  _ShmKeyForFCS = uuid + "_FCS";
  step << " [ " << _ThreadName << " ] Shared Memory for FCS = " << _ShmKeyForFCS;
  _ShmKeyForMCS = uuid + "_MCS";
  step << " [ " << _ThreadName << " ] Shared Memory for MCS = " << _ShmKeyForMCS;

  if (kUnitTestHarness) {
    _ShmKeyForFCS = kVelTarvoHarnessKeyForFCS;
    step << " [ " << _ThreadName
         << " ] Suppressing for ZQT : Shared Memory for FCS = " << _ShmKeyForFCS;
    _ShmKeyForMCS = kVelTarvoHarnessKeyForMCS;
    step << " [ " << _ThreadName
         << " ] Suppressing for ZQT : Shared Memory for MCS = " << _ShmKeyForMCS;
  }

  MakeSharedMemory(step, _ShmKeyForFCS, _spiSharedMemoryForFCS);
  MakeSharedMemory(step, _ShmKeyForMCS, _spiSharedMemoryForMCS);
}
