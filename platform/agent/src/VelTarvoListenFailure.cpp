/*
 * Keeps one process-wide pair of failure kind and detail text: a new record replaces the previous
 * one, and a read leaves it in place. Both calls copy the pair under one mutex, so a reader cannot
 * get one failure's kind with another's detail.
 */
#include "VelTarvoListenFailure.h"

#include <mutex>

namespace {

struct Latest {
  std::mutex mutex;
  VelTarvoListenFailure kind = VelTarvoListenFailure::kNone;  // Protected by mutex.
  std::string detail;                                         // Protected by mutex.
};

Latest& TheLatest() {
  static Latest* latest = new Latest;  // never destroyed: usable until the process ends
  return *latest;
}

}  // namespace

void VelTarvoRecordListenFailure(VelTarvoListenFailure kind, const std::string& detail) {
  Latest& latest = TheLatest();
  std::lock_guard<std::mutex> lock(latest.mutex);
  latest.kind = kind;
  latest.detail = detail;
}

VelTarvoListenFailure VelTarvoLastListenFailure(std::string& detail) {
  Latest& latest = TheLatest();
  std::lock_guard<std::mutex> lock(latest.mutex);
  detail = latest.detail;
  return latest.kind;
}
