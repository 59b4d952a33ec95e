#include "VelTarvoListenFailure.h"

#include "QorMutex.h"

namespace {

struct Latest {
  QorMutex mutex;
  VelTarvoListenFailure kind QOR_GUARDED_BY(mutex) = VelTarvoListenFailure::kNone;
  std::string detail QOR_GUARDED_BY(mutex);
};

Latest& TheLatest() {
  static Latest* latest = new Latest;  // never destroyed: usable until the process ends
  return *latest;
}

}  // namespace

void VelTarvoRecordListenFailure(VelTarvoListenFailure kind, const std::string& detail) {
  Latest& latest = TheLatest();
  QorMutexLock lock(latest.mutex);
  latest.kind = kind;
  latest.detail = detail;
}

VelTarvoListenFailure VelTarvoLastListenFailure(std::string& detail) {
  Latest& latest = TheLatest();
  QorMutexLock lock(latest.mutex);
  detail = latest.detail;
  return latest.kind;
}
